/*
 * Converts dates to day counts and back, counting years from 1 March in 400-year eras of 146097
 * days, so the leap day comes last.
 */
#include "calendar.h"

// Howard Hinnant's day-count algorithms: exact for any year.
long long daysFromCivil(long long year, int month, int day)
{
    year -= month <= 2;
    // Division truncates toward zero; the shift puts year -1 in era -1, not 0.
    long long era = (year >= 0 ? year : year - 399) / 400;
    long long yoe = year - era * 400;
    long long doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long long days, int *year, int *month, int *day)
{
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long doe = days - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March: day 306 gives (1530 + 2) / 153 = 10, January.
    long long mp = (5 * doy + 2) / 153;
    *day = (int)(doy - (153 * mp + 2) / 5 + 1);
    *month = (int)(mp < 10 ? mp + 3 : mp - 9);
    *year = (int)(yoe + era * 400 + (*month <= 2));
}

// Day counts of the proleptic Gregorian calendar, exact for any year: the
// ISO and UTC stamps of the logger and the times tarvold-export reads back.
#pragma once

// Days since 1970-01-01 of a date.
long long daysFromCivil(long long year, int month, int day);
// The date of a day count from 1970-01-01.
void civilFromDays(long long days, int *year, int *month, int *day);

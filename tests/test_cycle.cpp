/*
 * Feeds formatCycle the bytes of one read and compares the log lines it builds, character by
 * character, with what is expected. The tests go through one helper, which copies the bytes into a
 * read buffer and formats them at a fixed time, so each expected line can start with the same
 * constant timestamp. Two tests are tables of reads with their exact lines. The others build their
 * input: a nearly full read of records, seeded random mixes, and two records cut at each position.
 * For the random mixes and the cuts, timestamps, counts and white space are stripped and the
 * remaining text is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cycle.h"
#include "harness.h"

namespace {

// 6 February 2018, 19:05:07
struct tm example()
{
    struct tm when = {};
    // struct tm counts years from 1900 and months from 0, so 118 is 2018 and 1 is February.
    when.tm_year = 118;
    when.tm_mon = 1;
    when.tm_mday = 6;
    when.tm_hour = 19;
    when.tm_min = 5;
    when.tm_sec = 7;
    return when;
}

// Has to spell the same moment as example(). The tests also search for this text to find where
// each line begins, so changing one without the other breaks them all.
const std::string stamp = "06.02.2018 19:05:07, ";

// The lines of one read of these bytes; the buffer holds no terminator, so
// the cycle must go by the count alone.
std::string cycle(const std::string &received)
{
    char buffer[READ_SIZE];
    // Bytes beyond READ_SIZE are cut off here without a word, so a table case has to fit in one
    // read for its expected count to hold.
    std::string bytes = received.substr(0, READ_SIZE);
    // Filling with Z makes a formatter that runs past the count visible: stray Z's would appear in
    // the lines. The copy below adds no zero byte.
    memset(buffer, 'Z', sizeof buffer);
    bytes.copy(buffer, bytes.size());
    struct tm when = example();
    char out[CYCLE_OUT_SIZE];
    size_t length = formatCycle(buffer, (int)bytes.size(), &when, out, sizeof out);
    // The string made from out ends at its first zero byte, so this checks that the text is
    // terminated just where the returned length says and holds no zero byte before that.
    EXPECT_EQ(length, std::string(out).size());
    return std::string(out, length);
}

TEST(ReceiveCycle, LinesForEachKindOfRead)
{
    const std::string three = cpsRecord(1) + cpsRecord(2) + cpsRecord(3);
    // The number in each expected line counts the bytes received, zero bytes and separators
    // included: 23 + 1 + 23 gives 47 although the zero byte is not shown. A record line has room
    // for seven tokens, and missing ones still leave their separating space, so "CPS, 5," is
    // followed by five spaces. The comma belongs to the token: "1234567890," is 11 characters and
    // fits, one digit more makes the group raw.
    struct Case {
        const char *what;
        std::string received;
        std::string lines;
    } cases[] = {
        {"one record", "CPS, 5, A, 6, B, 7, C\r\n", stamp + "  23, CPS, 5, A, 6, B, 7, C\n"},
        {"short raw text keeps its bytes and gets a line end", "ABC\r\n",
         stamp + "   5, ABC\r\n\n"},
        {"silent read", "", stamp + "   0, \n"},
        {"raw text of 19 characters", std::string(19, 'x'), stamp + "  19, " + std::string(19, 'x') + "\n"},
        {"raw text of 20 characters without a line feed gets one", std::string(20, 'x'),
         stamp + "  20, " + std::string(20, 'x') + "\n"},
        {"raw text of 20 characters ending in a line feed gets none", std::string(19, 'x') + "\n",
         stamp + "  20, " + std::string(19, 'x') + "\n"},
        {"raw text of 20 characters ending in CR gets a line feed", std::string(19, 'x') + "\r",
         stamp + "  20, " + std::string(19, 'x') + "\r\n"},
        {"short raw text ending in a line feed still gets one more", "ERR 1 checksum bad\n",
         stamp + "  19, ERR 1 checksum bad\n\n"},
        {"read starting mid-record is one raw line", "7, C\r\n" + cpsRecord(1),
         stamp + "  29, 7, C\r\n" + cpsRecord(1)},
        {"tag is case-sensitive and exact", "cps, 1, 2\r\n", stamp + "  11, cps, 1, 2\r\n\n"},
        {"three records and a short fourth", three + "CPS, 5,",
         stamp + "  76, CPS, 1, A, 6, B, 7, C\n" + stamp + "  76, CPS, 2, A, 6, B, 7, C\n" +
             stamp + "  76, CPS, 3, A, 6, B, 7, C\n" + stamp + "  76, CPS, 5,     \n"},
        {"separators become single spaces", "CPS,\t5,  A,\r6,\nB, 7, C",
         stamp + "  22, CPS, 5, A, 6, B, 7, C\n"},
        {"a bad second group: its text is kept as a raw line", cpsRecord(1) + "XYZ, 9, 9\r\n" + cpsRecord(2),
         stamp + "  57, CPS, 1, A, 6, B, 7, C\n" + stamp + "  57, XYZ, 9, 9\r\n" + cpsRecord(2)},
        {"a token of 11 characters fits", "CPS, 1234567890, A",
         stamp + "  18, CPS, 1234567890, A    \n"},
        {"a token of 12 characters makes it raw", "CPS, 12345678901, A",
         stamp + "  19, CPS, 12345678901, A\n"},
        {"a long token after the written groups stays in the remainder",
         cpsRecord(1) + "LONGLONGLONGLONG 1",
         stamp + "  41, CPS, 1, A, 6, B, 7, C\n" + stamp + "  41, LONGLONGLONGLONG 1\n"},
        {"a zero byte is left out of the text", std::string("ABC\0DEF", 7), stamp + "   7, ABCDEF\n"},
        {"a zero byte between records: both are record lines",
         cpsRecord(1) + std::string(1, '\0') + cpsRecord(2),
         stamp + "  47, CPS, 1, A, 6, B, 7, C\n" + stamp + "  47, CPS, 2, A, 6, B, 7, C\n"},
        {"a read starting with a zero byte", std::string(1, '\0') + cpsRecord(1),
         stamp + "  24, CPS, 1, A, 6, B, 7, C\n"},
        {"zero bytes inside a token join its halves", std::string("CP\0S,\0 1\0\0,", 11),
         stamp + "  11, CPS, 1,     \n"},
        {"a remainder of 20 characters gets a line feed", cpsRecord(1) + "XYZ, 9, 9, 9, 9, 9, 9",
         stamp + "  44, CPS, 1, A, 6, B, 7, C\n" + stamp + "  44, XYZ, 9, 9, 9, 9, 9, 9\n"},
        {"a 12-character token in the second group: the first is still a record line",
         cpsRecord(1) + "CPS, 123456789012, A\r\n" + cpsRecord(3),
         stamp + "  68, CPS, 1, A, 6, B, 7, C\n" + stamp + "  68, CPS, 123456789012, A\r\n" + cpsRecord(3)},
        {"a 12-character token in the third group: two record lines",
         cpsRecord(1) + cpsRecord(2) + "CPS, 3, A, 6, B, 7, 12345678901X\r\n",
         stamp + "  80, CPS, 1, A, 6, B, 7, C\n" + stamp + "  80, CPS, 2, A, 6, B, 7, C\n" + stamp +
             "  80, CPS, 3, A, 6, B, 7, 12345678901X\r\n"},
        {"CR-only line ends separate tokens", "CPS, 1, A, 6, B, 7, C\rCPS, 2, A, 6, B, 7, C\r",
         stamp + "  44, CPS, 1, A, 6, B, 7, C\n" + stamp + "  44, CPS, 2, A, 6, B, 7, C\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cycle(c.received), c.lines);
    }
}

TEST(ReceiveCycle, AFullReadOfRecordsKeepsWhatFollowsTheFifth)
{
    std::string received;
    // Stops when another 23-byte record would no longer fit. The length of 23 holds for a
    // one-digit k.
    for (int k = 0; received.size() + 23 <= READ_SIZE; k++)
        received += cpsRecord(k);
    received += "CPS, 1"; // the start of an eleventh record
    received = received.substr(0, READ_SIZE);
    std::string n = std::to_string(received.size());
    std::string lines = cycle(received);

    std::string expected;
    for (int k = 0; k < 5; k++)
        expected += stamp + " " + n + ", CPS, " + std::to_string(k) + ", A, 6, B, 7, C\n";
    // Five record lines use up 5 * 23 = 115 bytes. The rest is expected as one raw line with its
    // own line ends kept, plus a line feed because it ends in "CPS, 1".
    expected += stamp + " " + n + ", " + received.substr(5 * 23) + "\n";
    EXPECT_EQ(lines, expected);
}

// Whatever the bytes, every character of a read but the zero bytes shows up
// in its lines, in order, once the separators and the line prefixes are
// taken out, and every line starts with its timestamp.
TEST(ReceiveCycle, NoReceivedTextIsDropped)
{
    // A fixed seed gives the same 2000 reads in each run, so a failure can be repeated.
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245 + 12345; };
    const std::string pieces[] = {"CPS,", "CPS, ", "1,", " ", "\r\n", "A", "12345678901234", "\t", "x",
                                  std::string(1, '\0')};
    for (int round = 0; round < 2000; round++) {
        std::string received;
        // Each step has about one chance in 40 of ending the read, so lengths run from empty up to
        // full. The piece is picked from the higher bits because the low bits of such a generator
        // repeat after few steps.
        while (received.size() < READ_SIZE && next() % 40 != 0)
            received += pieces[(next() >> 8) % 10];
        // The last piece may overshoot. Without this cut the count and text compared below would
        // differ from what the helper passes on.
        received = received.substr(0, READ_SIZE);
        std::string lines = cycle(received);
        std::string body;
        size_t at = 0;
        // Even an empty read yields a line, so there is a last character to look at.
        ASSERT_EQ(lines.back(), '\n') << lines;
        while ((at = lines.find(stamp, at)) != std::string::npos) {
            ASSERT_TRUE(at == 0 || lines[at - 1] == '\n') << "a timestamp mid-line: " << lines;
            size_t end = lines.find(stamp, at + 1);
            // For the last line end is npos; the length is then huge and substr stops at the end
            // of the text. The next find from npos finds nothing, which ends the loop.
            std::string line = lines.substr(at + stamp.size(), end - at - stamp.size());
            // The count is padded to four places and followed by a comma and a space, six
            // characters in all: 23 gives "  23, ".
            ASSERT_EQ(line.substr(0, 6), (received.size() < 10 ? "   " : received.size() < 100 ? "  " : " ") +
                                              std::to_string(received.size()) + ", ")
                << lines;
            body += line.substr(6);
            at = end;
        }
        std::string sent = received;
        sent.erase(std::remove(sent.begin(), sent.end(), '\0'), sent.end());
        // White space is left out of the comparison because record lines turn separators into
        // single spaces and pad missing tokens.
        ASSERT_EQ(squeezed(body), squeezed(sent)) << received;
    }
}

} // namespace

namespace {

TEST(ReceiveCycle, BadBytesFollowTheRules)
{
    // Zero is left out because the formatter drops it. The text does not begin with the CPS tag,
    // so it is expected back as one raw line, control characters included.
    std::string every;
    for (int byte = 1; byte < 240; byte++)
        every += (char)byte;
    const std::string zeros(239, '\0');
    const std::string one_token(239, 'T');
    struct Case {
        const char *what;
        std::string received;
        std::string lines;
    } cases[] = {
        {"every byte value but zero, as received", every, stamp + " 239, " + every + "\n"},
        {"a read full of zero bytes", zeros, stamp + " 239, \n"},
        {"a 239-byte token with no white space", one_token, stamp + " 239, " + one_token + "\n"},
        {"a tag and a 235-byte token", "CPS," + std::string(235, 'T'),
         stamp + " 239, CPS," + std::string(235, 'T') + "\n"},
        {"zero bytes everywhere in a record", zeros.substr(0, 100) + cpsRecord(1) + zeros.substr(0, 100),
         stamp + " 223, CPS, 1, A, 6, B, 7, C\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cycle(c.received), c.lines);
    }
}

// A record cut in two at any byte: the two reads together still show every
// character once, and a whole record in either read stays a record line.
TEST(ReceiveCycle, ARecordSplitAcrossTwoReadsAtEveryByte)
{
    const std::string sent = cpsRecord(1) + cpsRecord(2);
    // Drops the line prefixes before the white space, since the digits of a timestamp or count
    // would otherwise pass for received text. Joining both outputs first lets a split token close
    // up again: "CP" and "S," become "CPS,".
    auto squeeze = [](const std::string &s) {
        std::string out;
        for (size_t at = 0; at < s.size();) {
            if (s.compare(at, stamp.size(), stamp) == 0) {
                at += stamp.size() + 6; // the stamp and "%4d, "
                continue;
            }
            // The cast matters: isspace is undefined for a negative char.
            if (!isspace((unsigned char)s[at]))
                out += s[at];
            at++;
        }
        return out;
    };
    // Both ends are included, so one of the reads is empty there. Its line holds a prefix and a
    // line feed, which squeeze to nothing.
    for (size_t cut = 0; cut <= sent.size(); cut++) {
        SCOPED_TRACE(cut);
        std::string first = cycle(sent.substr(0, cut));
        std::string second = cycle(sent.substr(cut));
        EXPECT_EQ(squeeze(first + second), squeeze(sent));
        // At this cut each read holds exactly one whole record, so the exact lines can be checked
        // as well.
        if (cut == cpsRecord(1).size()) {
            EXPECT_EQ(first, stamp + "  23, CPS, 1, A, 6, B, 7, C\n");
            EXPECT_EQ(second, stamp + "  23, CPS, 2, A, 6, B, 7, C\n");
        }
    }
}

} // namespace

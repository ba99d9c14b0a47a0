#!/usr/bin/env python3
"""End-to-end tests of the convertBig5 binary: a table of rows, each with a name,
the input bytes, the expected output, exit status and standard error. The runs
that need a special standard input or output are in e2e_faults.py.

Usage: e2e.py PATH-TO-convertBig5
"""

import os
import subprocess
import sys

BIN = sys.argv[1]
TIMEOUT = 20
failures = []


def check(name, got, want):
    if got != want:
        failures.append("%s: got %.600r, want %.600r" % (name, got, want))


def run(data, args=(), **kw):
    return subprocess.run([BIN, *args], input=data, capture_output=True, timeout=TIMEOUT, **kw)


LONG_PAIRS = b"a" + b"\xa4\xa4" * 1500 + b"\n"
ROWS = [
    # name, input, output, status, stderr
    ("empty", b"", b"", 0, b""),
    ("ascii", b"hello, world\n", b"hello, world\n", 0, b""),
    ("two_ideographs", b"\xa4\xa4\xa4\xe5\n", "中文\n".encode(), 0, b""),
    ("no_final_newline", b"\xa4\xa4", "中".encode(), 0, b""),
    ("crlf", b"\xa4\xa4\r\n", "中\r\n".encode(), 0, b""),
    # 0x80 is no Big5 byte; 81..A0 are lead bytes the table maps in no pair.
    ("byte_80", b"\x80a\x80", b" a ", 0, b""),
    ("lead_81_a0_before_ascii", b"\x81\n\xa0!\n", b" \n !\n", 0, b""),
    ("lead_9f_at_end", b"ab\x9f", b"ab ", 0, b""),
    ("percent", b"%s %n %%\n", b"%s %n %%\n", 0, b""),
    ("esc_and_rest_of_line_kept", b"\x1b[1;31m\xa4\xa4\x1b[m\nnext\n",
     "\x1b[1;31m中\x1b[m\nnext\n".encode(), 0, b""),
    ("nul_and_rest_of_line_kept", b"a\x00b\nc\n", b"a\x00b\nc\n", 0, b""),
    ("lead_before_newline", b"\xa4\nx\n", b" \nx\n", 0, b""),
    ("lone_lead_at_end", b"ab\xa4", b"ab ", 0, b""),
    ("lead_ff", b"\xff\xa4\xa4\xa4", " 中".encode(), 0, b""),
    ("long_line_pairs_cross_1023", LONG_PAIRS, b"a" + "中".encode() * 1500 + b"\n", 0, b""),
    ("long_line_over_read_size", b"\xa4\xa4" * 70000, "中".encode() * 70000, 0, b""),
    ("two_colour_character", b"\x1b[1;31m\xa4\x1b[1;33m\xa4\x1b[m\n",
     "\x1b[1;31m中\x1b[1;33m\x1b[m\n".encode(), 0, b""),
    ("two_colour_unfinished_at_end", b"\xa4\x1b[1;3", b" \x1b[1;3", 0, b""),
    ("two_colour_run_across_reads", b"x" * 65535 + b"\xa4\x1b[1;33m\xa4",
     b"x" * 65535 + "中\x1b[1;33m".encode(), 0, b""),
    ("unmapped_pair", b"\xa4\xffx", b" x", 0, b""),
]
PROG = os.path.basename(BIN).encode()

# One line of bytes that each program converts differently: C6A1 (ETen order or
# the older one), A1E3 (the Windows tilde or U+223C), 8862 (two code points in
# HKSCS), 8745 (beyond U+FFFF in HKSCS), 8264 (private use in UAO), then the
# example of a code unknown to the table that costs only itself.
DIFFERS = b"\xc6\xa1\xa1\xe3\x88\x62\x87\x45\x82\x64\n"
UNKNOWN_THEN_TEXT = b"\xa8\xd3\xab\xdc\xb6\x48"
PROGRAM_ROWS = {
    b"convertBig5": [
        ("differs", DIFFERS, "ヾ∼ b E d\n".encode(), 0, b""),
        ("unknown_code_costs_only_itself", b"\x8f\xfe" + UNKNOWN_THEN_TEXT,
         " 來很象".encode(), 0, b""),
        ("lead_90_across_reads", b"x" * 65535 + b"\x90\xa4\xa4\xa4",
         b"x" * 65535 + " 中".encode(), 0, b""),
        ("duplicate_fffd", b"\xa1\x5a", "\ufffd".encode(), 0, b""),
        ("euro", b"\xa3\xe1", "€".encode(), 0, b""),
        ("unmapped_pair", b"\xc8\xa4x", b" x", 0, b""),
    ],
    b"convertBig5UAO": [
        ("differs", DIFFERS, "①～论绶\uef79\n".encode(), 0, b""),
        ("unknown_code_costs_only_itself", b"\xfe\xff" + UNKNOWN_THEN_TEXT,
         " 來很象".encode(), 0, b""),
    ],
    b"convertBig5HKSCS": [
        ("differs", DIFFERS, "①～\u00ca\u0304\U00027267 d\n".encode(), 0, b""),
        ("unknown_code_costs_only_itself", b"\x81\xfe" + UNKNOWN_THEN_TEXT,
         " 來很象".encode(), 0, b""),
        ("beyond_ffff_across_reads", b"x" * 65535 + b"\x87\x45",
         b"x" * 65535 + "\U00027267".encode(), 0, b""),
        ("two_code_points_two_colour", b"\x88\x1b[1;33m\x62", "\u00ca\u0304\x1b[1;33m".encode(), 0, b""),
    ],
}

# -r: UTF-8 back to the program's variant. Rows: name, input, output, status,
# stderr ("%s" stands for the program's name, "%v" for its variant's); a row
# may have the arguments after -r after its name.
VARIANT = {b"convertBig5": b"Big5", b"convertBig5UAO": b"Big5-UAO", b"convertBig5HKSCS": b"Big5-HKSCS"}[PROG]
BOM = b"\xef\xbb\xbf"
SMILE = "\U0001F600".encode()
NO_CODE_1 = b"%s: 1 character has no %v code, written as '?' (first at line "
NOT_UTF8_1 = b"%s: 1 byte sequence is not UTF-8, written as '?' (first at line "
REVERSE_ROWS = [
    ("empty", b"", b"", 0, b""),
    ("ascii_nul_esc_crlf", b"a\x00b\x1b[1;31mc\x1b[m\r\n%d\n", b"a\x00b\x1b[1;31mc\x1b[m\r\n%d\n", 0, b""),
    ("ideographs", "中文\n".encode(), b"\xa4\xa4\xa4\xe5\n", 0, b""),
    # A U+FEFF that begins the input is dropped; anywhere else it has no code.
    ("bom_at_start", BOM + "中\n".encode(), b"\xa4\xa4\n", 0, b""),
    ("bom_alone", BOM, b"", 0, b""),
    ("bom_in_middle", b"a" + BOM + b"b", b"a?b", 3, NO_CODE_1 + b"1, column 2: U+FEFF)\n"),
    ("second_bom_at_start", BOM + BOM + b"x", b"?x", 3, NO_CODE_1 + b"1, column 1: U+FEFF)\n"),
    ("bom_cut_at_end", b"\xef\xbb", b"?", 3, NOT_UTF8_1 + b"1, column 1: bytes EF BB)\n"),
    # Not UTF-8: each maximal piece is one '?'.
    ("truncated_then_ascii", b"\xe4\xb8A", b"?A", 3, NOT_UTF8_1 + b"1, column 1: bytes E4 B8)\n"),
    ("truncated_at_end", b"ab\n\xe4\xb8", b"ab\n?", 3, NOT_UTF8_1 + b"2, column 1: bytes E4 B8)\n"),
    ("overlong_nul", b"\xc0\x80", b"??", 3,
     b"%s: 2 byte sequences are not UTF-8, written as '?' (first at line 1, column 1: byte C0)\n"),
    ("surrogate", b"\xed\xa0\x80", b"???", 3,
     b"%s: 3 byte sequences are not UTF-8, written as '?' (first at line 1, column 1: byte ED)\n"),
    ("beyond_10ffff", b"\xf4\x90\x80\x80", b"????", 3,
     b"%s: 4 byte sequences are not UTF-8, written as '?' (first at line 1, column 1: byte F4)\n"),
    ("lone_continuation", "中".encode() + b"\x80\n", b"\xa4\xa4?\n", 3, NOT_UTF8_1 + b"1, column 2: byte 80)\n"),
    # Counts of both kinds; the position of the first in input order, each
    # character (of any length) one column, the LF ending a line.
    ("no_code", "中文\tx".encode() + SMILE + b"\n", b"\xa4\xa4\xa4\xe5\tx?\n", 3,
     NO_CODE_1 + b"1, column 5: U+1F600)\n"),
    ("both_kinds_plural", b"ok\r\nab" + SMILE + SMILE + b"\xff\n", b"ok\r\nab???\n", 3,
     b"%s: 2 characters have no %v code and 1 byte sequence is not UTF-8, written as '?' "
     b"(first at line 2, column 3: U+1F600)\n"),
    ("both_kinds_not_utf8_first", b"\n\n\xe4\xb8\n" + SMILE + SMILE, b"\n\n?\n??", 3,
     b"%s: 2 characters have no %v code and 1 byte sequence is not UTF-8, written as '?' "
     b"(first at line 3, column 1: bytes E4 B8)\n"),
    # Over several reads and pieces (a pipe that fills the buffer sets the
    # threads going): the count and the place the same.
    ("first_after_many_lines", "中文 line\n".encode() * 120000 + "ab".encode() + SMILE + b"\xff" * 3,
     b"\xa4\xa4\xa4\xe5 line\n" * 120000 + b"ab????", 3,
     b"%s: 1 character has no %v code and 3 byte sequences are not UTF-8, written as '?' "
     b"(first at line 120001, column 3: U+1F600)\n"),
    ("first_after_long_line", "中".encode() * 300000 + SMILE, b"\xa4\xa4" * 300000 + b"?", 3,
     NO_CODE_1 + b"1, column 300001: U+1F600)\n"),
]
REVERSE_PROGRAM_ROWS = {
    b"convertBig5": [
        # The Big5 table's own values and the code page 950 additions.
        ("own_characters", "ヾ∼€①\n".encode(), b"\xc6\xa1\xa1\xe3\xa3\xe1\xc7\xe9\n", 0, b""),
        ("not_in_table", "论\U00027267".encode(), b"??", 3,
         b"%s: 2 characters have no %v code, written as '?' (first at line 1, column 1: U+8BBA)\n"),
        # Codes that read back as other characters: written, counted, exit 3.
        ("windows_tilde_changed", "a～\n\u2574".encode(), b"a\xa1\xe3\n\xa1\x5a", 3,
         "%s: 2 characters written as a code read back as another (first at line 1, column 2: "
         "U+FF5E ～ as A1E3 ∼)\n".encode()),
        ("changed_strict", ["--strict"], "ab～".encode(), b"ab", 3,
         "%s: no %v code that reads back as U+FF5E ～ (A1E3 reads as ∼) at line 1, column 3 "
         "(byte 3)\n".encode()),
    ],
    b"convertBig5UAO": [
        ("own_characters", "论绶①～\uef79\n".encode(), b"\x88\x62\x87\x45\xc6\xa1\xa1\xe3\x82\x64\n", 0, b""),
        ("not_in_table", "\U00027267".encode(), b"?", 3, NO_CODE_1 + b"1, column 1: U+27267)\n"),
        # PTT's tools write these as codes of other characters, and so does -r,
        # counting them; U+FA49's row, to an unrelated character, is left out.
        ("changed", "†∑ x©\n".encode(), b"\xa1\xcf\xa3\x55 xc \n", 3,
         "%s: 3 characters written as a code read back as another (first at line 1, column 1: "
         "U+2020 † as A1CF ＋)\n".encode()),
        # Over several reads and threads: counted and placed the same.
        ("changed_after_many_lines", "中文 line\n".encode() * 120000 + "x†".encode(),
         b"\xa4\xa4\xa4\xe5 line\n" * 120000 + b"x\xa1\xcf", 3,
         "%s: 1 character written as a code read back as another (first at line 120001, column 2: "
         "U+2020 † as A1CF ＋)\n".encode()),
        ("changed_ascii_pair", "©".encode(), b"c ", 3,
         "%s: 1 character written as a code read back as another (first at line 1, column 1: "
         "U+00A9 © as 6320 \"c \")\n".encode()),
        ("changed_and_no_code", "\uFA49†".encode(), b"?\xa1\xcf", 3,
         "%s: 1 character has no %v code, written as '?', and 1 character written as a code read "
         "back as another (first at line 1, column 1: U+FA49)\n".encode()),
    ],
    b"convertBig5HKSCS": [
        ("own_characters", "①～\U00027267\n".encode(), b"\xc6\xa1\xa1\xe3\x87\x45\n", 0, b""),
        # Big5's codes for characters this table has none of, as glibc and
        # Python write them; they read back as the full-width forms.
        ("big5_codes_changed", "£100 ¢¥•‾∼☉♁､\n".encode(),
         b"\xa2\x47100 \xa2\x46\xa2\x44\xa1\x45\xa1\xc2\xa1\xe3\xa1\xf3\xa1\xf2\xa1\x4e\n", 3,
         "%s: 9 characters written as a code read back as another (first at line 1, column 1: "
         "U+00A3 £ as A247 ￡)\n".encode()),
        # The four codes of two code points, and their first characters alone
        # (before another character, an LF, and at the very end).
        ("pairs", "\u00ca\u0304\u00ca\u030c\u00ea\u0304\u00ea\u030c".encode(),
         b"\x88\x62\x88\x64\x88\xa3\x88\xa5", 0, b""),
        ("pair_firsts_alone", "\u00ca\u00ea中\u00ca\n\u00ca".encode(),
         b"\x88\x66\x88\xa7\xa4\xa4\x88\x66\n\x88\x66", 0, b""),
        ("not_in_table", "论".encode(), b"?", 3, NO_CODE_1 + b"1, column 1: U+8BBA)\n"),
    ],
}

USAGE_LINE = b"Usage: " + PROG + b" [-ri] [--strict|--report[=all]] [--threads N] [FILE...]\n"
USAGE = USAGE_LINE + b"Try '" + PROG + b" --help' for more information.\n"
# Arguments: name, arguments, input, output, status, stderr. An option the
# program does not know stops it before it reads anything (it used to be
# ignored, so `convertBig5 --strcit < notes.big5 > notes.txt` exited 0).
ARG_ROWS = [
    ("version", ["--version"], b"\xa4\xa4", PROG + b" 1.2.0\n", 0, b""),
    ("first_of_two", ["-x", "--help"], b"", b"", 2, PROG + b": unexpected argument '-x'\n" + USAGE),
    ("empty", [""], b"", b"", 2, PROG + b": unexpected argument ''\n" + USAGE),
    # --help and --version take nothing after them: a mistyped call must not
    # look like a success (they used to print and exit 0).
    ("help_then_more", ["--help", "extra"], b"\xa4\xa4",
     b"", 2, PROG + b": unexpected argument 'extra'\n" + USAGE),
    ("short_help_then_more", ["-h", "notes.big5"], b"\xa4\xa4",
     b"", 2, PROG + b": unexpected argument 'notes.big5'\n" + USAGE),
    ("version_then_more", ["--version", "extra"], b"\xa4\xa4",
     b"", 2, PROG + b": unexpected argument 'extra'\n" + USAGE),
    # Options in any order, but no other: nothing is read.
    ("strict_report_then_more", ["--strict", "-r", "--report", "-x"], b"a",
     b"", 2, PROG + b": unexpected argument '-x'\n" + USAGE),
    ("strict_then_help", ["--strict", "--help"], b"a",
     b"", 2, PROG + b": unexpected argument '--help'\n" + USAGE),
    ("help_then_report", ["--help", "--report"], b"a",
     b"", 2, PROG + b": unexpected argument '--report'\n" + USAGE),
    ("strict_misspelt", ["--stric"], b"a", b"", 2, PROG + b": unexpected argument '--stric'\n" + USAGE),
    ("reverse_then_help", ["--reverse", "--help"], b"a",
     b"", 2, PROG + b": unexpected argument '--help'\n" + USAGE),
    ("help_then_reverse", ["--help", "-r"], b"a", b"", 2, PROG + b": unexpected argument '-r'\n" + USAGE),
]


# --detect: the same line from every program. Rows: name, arguments, input,
# output, status, stderr ("%s" for the program's name).
DETECT_USAGE = (b"Usage: %s --detect [FILE...]\nTry '%s --help' for more information.\n")
DETECT_ROWS = [
    ("ascii", ["--detect"], b"hello\n", b"convertBig5 (ASCII only, which the three programs read alike)\n",
     0, b""),
    ("empty", ["--detect", "--threads", "2"], b"",
     b"convertBig5 (ASCII only, which the three programs read alike)\n", 0, b""),
    ("all_alike", ["--detect"], "中文字".encode("big5") * 3,
     b"convertBig5 (the three programs read all 9 codes alike; 0 units without a character)\n", 0, b""),
    # Kana (C6E7..) as Big5-UAO and HKSCS write them; the plain table reads other
    # kana there: it gives way.
    ("kana", ["--detect"], "中文：ひらがな".encode("big5hkscs"),
     b"convertBig5UAO (4 codes read otherwise by another program, as rare characters; "
     b"0 units without a character)\n", 0, b""),
    # A simplified character in the rows 81..A0 only Big5-UAO reads as common text,
    # after 300 KiB of text all three read alike: evidence anywhere counts.
    ("uao_at_the_end", ["--detect"], "中文字".encode("big5") * 50000 + b"\x87\x40",
     b"convertBig5UAO (1 code only convertBig5UAO reads as common text: simplified Chinese; "
     b"0 units without a character, 1 under convertBig5)\n", 0, b""),
    # The Windows tilde (A1E3), which the plain table reads as U+223C.
    ("windows_punctuation", ["--detect"], b"\xa4\xa4\xa1\xe3",
     b"convertBig5UAO (1 code only convertBig5UAO reads as common text: CJK punctuation; "
     b"0 units without a character)\n", 0, b""),
    ("two_colour", ["--detect"], b"\xa4\x1b[1;33m\xa4\xa4\xe5",
     b"convertBig5 (the three programs read all 2 codes alike; 0 units without a character)\n", 0, b""),
    ("utf8", ["--detect"], "中文\n".encode(), b"utf-8 (2 UTF-8 characters, every byte 80..FF in one)\n", 3, b""),
    ("gbk", ["--detect"], "简体中文的文字，这是一个例子".encode("gbk"),
     b"unknown (not Big5: 0 units without a character, the fewest, under convertBig5; 5 of 14 pairs "
     b"read as common text; 0 with a second byte 40..7E, which about 4 in 10 pairs of Big5 text have)\n",
     3, b""),
    ("with_reverse", ["--detect", "-r"], b"a", b"", 2,
     b"%s: --detect takes no other option than --threads\n" + DETECT_USAGE),
    ("with_strict", ["--strict", "--detect"], b"a", b"", 2,
     b"%s: --detect takes no other option than --threads\n" + DETECT_USAGE),
    ("with_report", ["--detect", "--report=all"], b"a", b"", 2,
     b"%s: --detect takes no other option than --threads\n" + DETECT_USAGE),
]


# --strict, --report and the warning on text of the other kind. Rows: name,
# arguments, input, output (None: not compared), status, stderr ("%s" for the
# program's name, "%v" for its variant's). Positions: line = 1 + the LFs
# before, column = 1 + the characters before on its line, byte counted from 1.
WARN_UTF8 = b"%s: warning: the input looks like UTF-8 already; the output is probably not what you want\n"
WARN_BIG5 = b"%s: warning: the input looks like Big5 already; the output is probably not what you want\n"
MANY_LINES = b"\xa4\xa4 line\n" * 120000  # 8 bytes a line, over several reads: threads
MANY_UTF8_LINES = "中文 line\n".encode() * 120000  # 12 bytes a line
C4A1 = b"\xc4\xa1"  # a Big5 character whose two bytes are also a UTF-8 character (U+0121)
C4A1_UTF8 = b"\xe7\xba\x82"
OPTION_ROWS = [
    ("strict_clean", ["--strict"], b"\xa4\xa4\n", "中\n".encode(), 0, b""),
    # A lead byte before an ASCII byte is shown with it; the ASCII byte is not lost
    # (all before the unit is written, nothing after).
    ("strict_lead_before_newline", ["--strict"], b"ab\n\xa4\xa4x\xa4\nzz", "ab\n中x".encode(), 3,
     b"%s: no character for A4 0A at line 2, column 3 (byte 7)\n"),
    ("strict_byte_80", ["--strict"], b"a\x80b", b"a", 3, b"%s: no character for 80 at line 1, column 2 (byte 2)\n"),
    ("strict_pair", ["--strict"], b"\xa4\xa4\xa4\xffx", "中".encode(), 3,
     b"%s: no character for A4 FF at line 1, column 2 (byte 3)\n"),
    ("strict_lead_at_end", ["--strict"], b"ab\xa4", b"ab", 3,
     b"%s: no character for A4 at line 1, column 3 (byte 3, the last)\n"),
    # A two-colour character is one character and its sequences, as written.
    ("strict_after_two_colour", ["--strict"], b"\xa4\x1b[1m\xa4\x80", "中\x1b[1m".encode(), 3,
     b"%s: no character for 80 at line 1, column 6 (byte 7)\n"),
    ("strict_after_many_lines", ["--strict"], MANY_LINES + b"ab\x80" + b"\xa4\xa4\n" * 50000,
     "中 line\n".encode() * 120000 + b"ab", 3,
     b"%s: no character for 80 at line 120001, column 3 (byte 960003)\n"),
    ("report_strict_is_strict", ["--report", "--strict"], b"a\x80b", b"a", 3,
     b"%s: no character for 80 at line 1, column 2 (byte 2)\n"),
    ("report_clean", ["--report"], b"\xa4\xa4\n", "中\n".encode(), 0, b""),
    ("report_one", ["--report"], b"x\xa4\n", b"x \n", 3,
     b"%s: 1 byte sequence has no character, written as a space (first at line 1, column 2: A4 0A)\n"),
    ("report_plural", ["--report"], b"\x80a\xa4\xff\xa4", b" a  ", 3,
     b"%s: 3 byte sequences have no character, written as spaces (first at line 1, column 1: 80)\n"),
    ("report_after_many_lines", ["--report"], MANY_LINES + b"ab\xa4\xff\xa4\xa4\x80\xa4",
     "中 line\n".encode() * 120000 + "ab 中  ".encode(), 3,
     b"%s: 3 byte sequences have no character, written as spaces (first at line 120001, column 3: A4 FF)\n"),
    # --threads: the same output on any number of threads; a wrong number is a
    # wrong argument, told in one line.
    ("threads_one", ["--threads", "1"], MANY_LINES, "中 line\n".encode() * 120000, 0, b""),
    ("threads_seven", ["--threads=7"], MANY_LINES + b"\x80", "中 line\n".encode() * 120000 + b" ",
     0, b""),
    ("threads_seven_report", ["--threads=7", "--report"], MANY_LINES + b"\xa4\n",
     "中 line\n".encode() * 120000 + b" \n", 3,
     b"%s: 1 byte sequence has no character, written as a space (first at line 120001, column 1: A4 0A)\n"),
    ("threads_zero", ["--threads", "0", "-r"], "中\n".encode(), b"\xa4\xa4\n", 0, b""),
    ("threads_not_a_number", ["--threads", "x2"], b"a", b"", 2,
     b"%s: invalid --threads: 'x2' (a number of threads, 0 to 64)\n"),
    ("threads_negative", ["--threads=-1"], b"a", b"", 2,
     b"%s: invalid --threads: '-1' (a number of threads, 0 to 64)\n"),
    ("threads_too_many", ["--threads=65"], b"a", b"", 2,
     b"%s: invalid --threads: '65' (a number of threads, 0 to 64)\n"),
    ("threads_empty", ["--threads="], b"a", b"", 2,
     b"%s: invalid --threads: '' (a number of threads, 0 to 64)\n"),
    # UTF-8 given by mistake: converted all the same, then the warning.
    ("utf8_warned", [], "中文字\n".encode(), None, 0, WARN_UTF8),
    ("utf8_warned_report", ["--report"], "中文字\n".encode(), None, 3,
     b"%s: 2 byte sequences have no character, written as spaces (first at line 1, column 3: 96 87)\n"
     + WARN_UTF8),
    ("utf8_three_sequences_warned", [], C4A1 * 3, C4A1_UTF8 * 3, 0, WARN_UTF8),
    ("utf8_two_sequences_not", [], b"ab " + C4A1 * 2 + b"\n", b"ab " + C4A1_UTF8 * 2 + b"\n", 0, b""),
    ("big5_one_utf8_pair_not", [], b"\xa4\xa4 " + C4A1 + b"\xa4\xe5\n", "中 ".encode() + C4A1_UTF8 + "文\n".encode(), 0, b""),
    ("utf8_stray_byte_not", [], "中文字".encode() + b"\xff", None, 0, b""),
    ("utf8_cut_at_end_not", [], "中文字".encode() + b"\xe4\xb8", None, 0, b""),
    ("ascii_not", [], b"plain\n", b"plain\n", 0, b""),
    ("utf8_after_many_lines_warned", [], b"x\n" * 600000 + "中文字".encode(), None, 0, WARN_UTF8),
    ("utf8_then_big5_after_many_lines_not", [], "中文字\n".encode() + b"x\n" * 600000 + b"\xa4\xa4", None, 0, b""),
    # -r: the same options.
    ("reverse_strict_clean", ["-r", "--strict"], "中\n".encode(), b"\xa4\xa4\n", 0, b""),
    ("reverse_strict_no_code", ["--strict", "-r"], "中\nab".encode() + SMILE + b"c", b"\xa4\xa4\nab", 3,
     b"%s: no %v code for U+1F600 at line 2, column 3 (byte 7)\n"),
    ("reverse_strict_not_utf8", ["-r", "--strict"], b"a\xe4\xb8b", b"a", 3,
     b"%s: not UTF-8: E4 B8 at line 1, column 2 (byte 2)\n"),
    # The byte order mark, dropped, is no character but is a byte.
    ("reverse_strict_after_bom", ["-r", "--strict"], BOM + b"a" + SMILE, b"a", 3,
     b"%s: no %v code for U+1F600 at line 1, column 2 (byte 5)\n"),
    ("reverse_strict_after_many_lines", ["-r", "--strict"], MANY_UTF8_LINES + b"ab" + SMILE + b"x",
     b"\xa4\xa4\xa4\xe5 line\n" * 120000 + b"ab", 3,
     b"%s: no %v code for U+1F600 at line 120001, column 3 (byte 1440003)\n"),
    ("reverse_report_is_reverse", ["--report", "-r"], b"\xe4\xb8A", b"?A", 3,
     NOT_UTF8_1 + b"1, column 1: bytes E4 B8)\n"),
    # Big5 given to -r: every non-ASCII byte in a pair with a character.
    ("reverse_big5_warned", ["-r"], b"\xa4\xa4\xa4\xa4\xa4\xa4\n", b"??????\n", 3,
     b"%s: 6 byte sequences are not UTF-8, written as '?' (first at line 1, column 1: byte A4)\n"
     + WARN_BIG5),
    ("reverse_big5_two_pairs_not", ["-r"], b"\xa4\xa4\xa4\xa4\n", b"????\n", 3,
     b"%s: 4 byte sequences are not UTF-8, written as '?' (first at line 1, column 1: byte A4)\n"),
    ("reverse_big5_stray_byte_not", ["-r"], b"\xa4\xa4\xa4\xa4\xa4\xa4\x80", b"???????", 3,
     b"%s: 7 byte sequences are not UTF-8, written as '?' (first at line 1, column 1: byte A4)\n"),
    ("reverse_utf8_not", ["-r"], "中文字\n".encode(), b"\xa4\xa4\xa4\xe5\xa6\x72\n", 0, b""),
    # Stopped by text of the other kind: the line says so.
    ("reverse_big5_strict_says_so", ["-r", "--strict"], b"\xa4\xa4\xa4\xa4\xa4\xa4\n", b"", 3,
     b"%s: not UTF-8: A4 at line 1, column 1 (byte 1) (the input looks like Big5 already)\n"),
    ("reverse_big5_two_pairs_strict_not", ["-r", "--strict"], b"\xa4\xa4\xa4\xa4\n", b"", 3,
     b"%s: not UTF-8: A4 at line 1, column 1 (byte 1)\n"),
    ("utf8_strict_says_so", ["--strict"], "中文字\n".encode(), "銝剜".encode(), 3,
     b"%s: no character for 96 87 at line 1, column 3 (byte 5) (the input looks like UTF-8 already)\n"),
    ("big5_strict_not", ["--strict"], b"\xa4\xa4\x80" + "中文字".encode(), "中".encode(), 3,
     b"%s: no character for 80 at line 1, column 2 (byte 3)\n"),
    # --report=all: each unit on a line of its own, as grep -n places it, then
    # the line of --report; the output that of --report.
    ("report_all", ["--report=all"], b"\x80a\n\xa4\xa4\xa4\xff\xa4", b" a\n\xe4\xb8\xad  ", 3,
     b"%s: 1:1: byte 1: 80 has no character, written as a space\n"
     b"%s: 2:2: byte 6: A4 FF has no character, written as a space\n"
     b"%s: 2:3: byte 8: A4 has no character, written as a space\n"
     b"%s: 3 byte sequences have no character, written as spaces (first at line 1, column 1: 80)\n"),
    ("report_all_lead_before_ascii", ["--report=all"], b"\xffx\xa4\n", b" x \n", 3,
     b"%s: 1:1: byte 1: FF 78 has no character, written as a space\n"
     b"%s: 1:3: byte 3: A4 0A has no character, written as a space\n"
     b"%s: 2 byte sequences have no character, written as spaces (first at line 1, column 1: FF 78)\n"),
    ("report_all_clean", ["--report=all"], b"\xa4\xa4\n", "中\n".encode(), 0, b""),
    ("report_all_strict_is_strict", ["--report=all", "--strict"], b"a\x80b\x80", b"a", 3,
     b"%s: no character for 80 at line 1, column 2 (byte 2)\n"),
    ("report_all_after_many_lines", ["--report=all"], MANY_LINES + b"ab\x80\n\x80",
     "中 line\n".encode() * 120000 + b"ab \n ", 3,
     b"%s: 120001:3: byte 960003: 80 has no character, written as a space\n"
     b"%s: 120002:1: byte 960005: 80 has no character, written as a space\n"
     b"%s: 2 byte sequences have no character, written as spaces (first at line 120001, column 3: 80)\n"),
    ("reverse_report_all", ["-r", "--report=all"], BOM + BOM + b"a\n" + SMILE + b"\xe4\xb8\xc0\n",
     b"?a\n???\n", 3,
     b"%s: 1:1: byte 4: U+FEFF has no %v code, written as '?'\n"
     b"%s: 2:1: byte 9: U+1F600 has no %v code, written as '?'\n"
     b"%s: 2:2: byte 13: bytes E4 B8 are not UTF-8, written as '?'\n"
     b"%s: 2:3: byte 15: byte C0 is not UTF-8, written as '?'\n"
     b"%s: 2 characters have no %v code and 2 byte sequences are not UTF-8, written as '?' "
     b"(first at line 1, column 1: U+FEFF)\n"),
]


def table():
    for name, data, out, status, err in ROWS + PROGRAM_ROWS[PROG]:
        r = run(data)
        check(name, (r.stdout, r.returncode, r.stderr), (out, status, err))
    for name, args, data, out, status, err in ARG_ROWS:
        r = run(data, args)
        check(name, (r.stdout, r.returncode, r.stderr), (out, status, err))
    for name, args, data, out, status, err in DETECT_ROWS:
        r = run(data, args)
        check("detect " + name, (r.stdout, r.returncode, r.stderr),
              (out, status, err.replace(b"%s", PROG)))
    for name, args, data, out, status, err in OPTION_ROWS:
        r = run(data, args)
        err = err.replace(b"%s", PROG).replace(b"%v", VARIANT)
        got = r.stdout if out is not None else None
        check("option " + name, (got, r.returncode, r.stderr), (out, status, err))
    for row in REVERSE_ROWS + REVERSE_PROGRAM_ROWS[PROG]:
        # A row of six has the arguments after -r second.
        name, more, data, out, status, err = row if len(row) == 6 else (row[0], [], *row[1:])
        for arg in ("-r", "--reverse") if name == "ideographs" else ("-r",):
            r = run(data, [arg, *more])
            err = err.replace(b"%s", PROG).replace(b"%v", VARIANT)
            check("reverse " + name + " " + arg, (r.stdout, r.returncode, r.stderr), (out, status, err))
    # CONVERTBIG5_THREADS says what --threads says; --threads wins over it.
    many = "中 line\n".encode() * 120000
    for name, value, args, out, status, err in [
            ("one", "1", [], many, 0, b""),
            ("three", "3", [], many, 0, b""),
            ("empty", "", [], many, 0, b""),
            ("bad", "many", [], b"", 2,
             PROG + b": invalid CONVERTBIG5_THREADS: 'many' (a number of threads, 0 to 64)\n"),
            ("bad_but_option", "many", ["--threads", "2"], many, 0, b"")]:
        r = run(MANY_LINES, args, env=dict(os.environ, CONVERTBIG5_THREADS=value))
        check("environment " + name, (r.stdout, r.returncode, r.stderr), (out, status, err))
    helps = {}
    for arg in ("--help", "-h"):
        r = run(b"\xa4\xa4", [arg])
        text = helps[arg] = r.stdout.decode()
        check(arg, (r.returncode, r.stderr, text.startswith(USAGE_LINE.decode()),
                    "man %s" % PROG.decode() in text, "--version" in text,
                    "%s < in.big5 > out.txt" % PROG.decode() in text,
                    "input file is the output file" in " ".join(text.split()),
                    "-r, --reverse  convert UTF-8 to %s" % VARIANT.decode() in text,
                    "3 when --strict" in text, "--report=all" in text,
                    max(map(len, text.split("\n"))) <= 80),
              (0, b"", True, True, True, True, True, True, True, True, True))
    check("-h is --help", helps["-h"], helps["--help"])


def sample():
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(here, "..", "examples")
    with open(os.path.join(src, "sample.big5"), "rb") as f:
        data = f.read()
    with open(os.path.join(src, "sample.utf8"), "rb") as f:
        want = f.read()
    check("examples/sample.big5", run(data).stdout, want)


table()
sample()
for f in failures:
    print("FAIL", f)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)

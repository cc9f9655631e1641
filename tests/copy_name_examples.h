// Module names and the first copy's name of each, one table shared by the
// unit test of the names and the end-to-end test of the runs. Every example
// of a name that README.md and klono(1) give is a row here.
#pragma once

#include <string>

namespace klono::test {

struct CopyNameExample {
  std::string module;
  std::string first_copy;
  std::string first_shown = "";  // how a UTF-8 screen shows it, where not as it is
};

inline const CopyNameExample kCopyNameExamples[] = {
    {"TEST.MDL", "TEST.001"},
    {"LONGNAME1.MDL", "LONGNAME.001"},
    {"TEST", "TEST.001"},
    {"VERYLONGNAME", "VERYLONG.001"},
    {"12345678", "12345678.001"},
    {"A.B.MDL", "A.001"},
    {".MDL", ".001"},
    {"test.mdl", "test.001"},
    {"sub/TEST.MDL", "sub/TEST.001"},
    {"SUB.DIR/TEST.MDL", "SUB.001"},
    {"modules/X.MDL", "modules/.001"},  // "modules/" is 8 characters
    {"./A.MDL", ".001"},
    {"../A.MDL", ".001"},
    {"/MDL/TEST.MDL", "/MDL/TES.001"},
    {"", ".001"},
    // Nine e-acute, cut to eight; a-acute four times, whole.
    {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.MDL",
     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.001"},
    {"a\xc3\xa1\xc3\xa1\xc3\xa1\xc3\xa1.MDL", "a\xc3\xa1\xc3\xa1\xc3\xa1\xc3\xa1.001"},
    // A letter and its accent are one character, in decomposed form too.
    {"abcdefgE\xcc\x81.MDL", "abcdefgE\xcc\x81.001"},
    {"abcdefghE\xcc\x81.MDL", "abcdefgh.001"},
    // An overlong form is no character: each of its bytes counts as one.
    {"\xe0\x80\xaf"
     "ABCDEFG.MDL",
     "\xe0\x80\xaf"
     "ABCDE.001",
     "???ABCDE.001"},
    // A flag, two regional indicators, is one.
    {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"
     "1234567X.MDL",
     "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"
     "1234567.001"},
};

}  // namespace klono::test

// ReadArg: the suite's own command-line option reader, and the joined command line that the
// process shell shows in its start-up trace.
#pragma once

#include <string>

// Looks for the option named by `format` ("-name %s", "-debug %c", "-noconsole") among
// argv[1..argc-1] and converts the words after it into the outputs, one pointer per "%":
//   %c atoi kept in 8 bits (unsigned char*)   %d atof (double*)   %i atoi (int*)
//   %l atol kept in 32 bits (int*)            %s the word itself (char**)
//   %x strtol base 16 (int*)
// Returns 1 when the option is absent (outputs untouched), 2 when it was read, 0 on an error:
// a format without "-", an unknown conversion letter, or an option whose value words are
// missing at the end of the command line (nothing is read past argv). Only the first
// occurrence of an option counts; the word after it is its value whatever it looks like.
int ReadArg(int argc, char* argv[], const char* format, ...);

// Every argument from the program name on, each followed by one blank, cut to fit the suite's
// 1008-character buffer (at most 1007 characters).
std::string JoinCommandLine(int argc, char* argv[]);

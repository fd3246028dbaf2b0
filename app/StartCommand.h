// The fields of a start command sentence ("$QORVA,176,<dir>,<template>,<minutes>,...") as the
// start command parsing of CIMUControl reads them. Pure text work, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The sentence up to its first zero byte and its line end (CR or LF), split at commas; runs of
// commas separate like one, so empty fields vanish and the later fields move up. Field 0 is the
// identifier, 1 the number, 2 the directory, 3 the template, 4 the minutes.
std::vector<std::string> StartCommandFields(const unsigned char* data, std::size_t length);

// The command sentences qorva sends. Start and terminate come from the process's own builders in
// net/, so they are byte for byte what the process makes itself; net has no builder for the plain
// numbered commands (stop, reread), so the one-line form of its stop sentence is made here.
#pragma once

#include <string>

namespace qorva {

// "$QORVA,176,<dir>,<template>,<minutes>,<dataPort>\n\r" (the process reads fields 3 to 5).
std::string StartSentence(const std::string& dir, const std::string& fileTemplate,
                          const std::string& minutes, int dataPort);
// "$QORVA,24,\n\r": ends the process.
std::string TerminateSentence();
// "$QORVA,<number>,\n\r": a command without parameters (177 stop logging, 6 read settings again).
std::string NumberedSentence(int number);

// C escapes \n \r \t \\ \" and \xHH turned into bytes; false with a message on a bad escape.
bool Unescape(const std::string& text, std::string* bytes, std::string* error);
// Bytes shown with the same escapes, for messages.
std::string Escape(const std::string& bytes);

}  // namespace qorva

// Getting the operator's PIN without it ever appearing on a command line:
// from a file descriptor, from the environment, or typed without echo.
#pragma once
#include <string>

namespace zul_tool {

// `pin_fd` >= 0 reads one line from that descriptor; otherwise ZUL_PIN when
// set (and removed from the environment once read); otherwise a prompt on
// the terminal with echo off. False with a reason when none gives a PIN.
bool ReadPin(int pin_fd, const char* prompt, std::string* pin, std::string* error);

// Overwrites the string's whole buffer (its capacity, so that bytes left
// past a shortened text go too) and empties it. In the tool core (wipe.cpp):
// the library's own wipe.
void WipeString(std::string* s);

}  // namespace zul_tool

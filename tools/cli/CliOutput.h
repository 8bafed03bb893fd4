// Where stripewright-cli's words go.
//
// The rule: what a command was run for (settings, a version, a plan, what was applied, how a
// reader differs from a file, the summary of --all) goes to standard output, where a script or
// a file takes it; progress and diagnostics (what the tool is doing, why something failed, what
// to do about it) go to standard error, where a person sees them and a pipe does not. All output
// goes through the helpers below, so a line's stream is chosen by what the line is.
//
// With --json, standard output carries exactly one JSON document (watch: one a swipe), which the
// run prints once the command is done; the text results are not printed then. What became of
// apply's steps (a step that failed, a stop signal, a reconnect that failed) is among the text
// results, and on standard error with --json, where the JSON carries it too.
#pragma once

#include <string>

// Results: standard output, as given, flushed at once so a pipe sees them as they come.
void Out(const std::string& text);

// Text from outside the program (names, paths, a reader's answers) goes into results through
// OutsideText (tools/probe/OutsideText.h); diagnostics and progress pass whole lines through it.

// A diagnostic: one line on standard error, "stripewright-cli: " first.
void Err(const std::string& line);

// Progress on long work: one line on standard error, only when standard error is a terminal.
void Progress(const std::string& line);

// Text for the person beside results that a program reads: standard error, as given, always.
void Beside(const std::string& text);

// "0x0131": a USB vendor or product ID as the tool prints it.
std::string UsbIdText(int id);
// The reader's product IDs in the order they are tried, `between` between two: "0x0131, then
// 0x0511".
std::string ProductIdsText(const char* between);

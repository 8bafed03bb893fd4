// Where stripewright-cli's words go.
//
// The rule: what a command was run for (settings, a version, a plan, what was applied, how a
// reader differs from a file, the summary of --all) goes to standard output, where a script or
// a file takes it; progress and diagnostics (what the tool is doing, why something failed, what
// to do about it) go to standard error, where a person sees them and a pipe does not. All output
// goes through the helpers below, so a line's stream is chosen by what the line is.
//
// Some lines still take the other stream, and scripts rely on where they are: a failure met while
// applying or comparing settings is told on standard output among that reader's results (as is a
// reader --all cannot open), and with --json the summary of --all goes to standard error, beside
// the settings on standard output.
#pragma once

#include <string>

// Results: standard output, as given, flushed at once so a pipe sees them as they come.
void Out(const std::string& text);

// A diagnostic: one line on standard error, "stripewright-cli: " first.
void Err(const std::string& line);

// Progress on long work: one line on standard error, only when standard error is a terminal.
void Progress(const std::string& line);

// Text for the person beside results that a program reads: standard error, as given, always.
void Beside(const std::string& text);

#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// bankpack's command line: one argument, the FSB or FEV file of a bank pair.

namespace bankpack {

// How a normal run ended; the value is the process's exit status, so that a
// script can tell the outcomes apart without reading the Russian text.
enum class Outcome : int {
    ConversionDone = 0,
    UsageError = 2,
    PairNotFound = 3,
};

namespace Program {

// One run of the tool over the arguments that follow the program's name:
// checks the argument, packs the bank pair it names, prints the outcome and,
// at an interactive console, waits for a key so the window stays readable.
// A failure of a file or console operation leaves it as a thrown Failure.
Outcome Main(const std::vector<std::string>& args);

// The work of Main over `files`, without its lines: finds the pair and, where
// it can, packs it, and returns the outcome.
Outcome Convert(const std::vector<std::string>& args, const platform::FileSystem& files);

}  // namespace Program

}  // namespace bankpack

// The process-wide values that MAIN sets and every unit reads.
#pragma once

#include <string>

// The data folder, relative to the working folder, with its trailing backslash.
inline std::string CBASES;
// The help folder, built the same way.
inline std::string CAYUDA;
// Whether a help text edited in the help window is written back to the help table.
inline bool ZGUARDAAYUDA = false;

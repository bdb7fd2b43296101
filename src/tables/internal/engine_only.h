// The wall around the engine's own parts: every header in this folder includes this one first.
// The engine, its tests, benchmarks and fuzz targets link tallomir_tables_internals, which
// defines TALLOMIR_TABLES_INTERNALS; the program and the kit do not, so a unit of theirs that
// includes one of these headers does not build. The path alone would not stop it: src/ is on
// every target's include path.
#pragma once

#ifndef TALLOMIR_TABLES_INTERNALS
#error \
    "tables/internal/ is the engine's own; include tables/work_area.h (or file.h, dbf_format.h, status.h)"
#endif

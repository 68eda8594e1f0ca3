#pragma once

/*  nlohmann/json, as every file of the project includes it.

    GCC's optimiser reports null dereferences inside the library's inlined
    accessors (value(), get(), iterators) that cannot happen; in an optimised
    build with warnings as errors they would stop the build. The warning is
    silenced for the library's own lines only, never for ours.
*/
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <nlohmann/json.hpp>
#pragma GCC diagnostic pop

// Which kind of row loops this CPU gets: a table of vendors, families and models, read once
// when a module is loaded, which PALIMAR_ROW_LOOPS in the environment may override.
#pragma once

#include <cstddef>

namespace picture {

// scalar: CPUs without AVX2. masked_stores: AVX2 with vpmaskmovd. blends: AVX2 blending whole
// groups into the destination, for CPUs whose vpmaskmovd stores are slow. avx512: AVX-512 F,
// BW and VL, opaque lanes stored under mask registers.
enum class row_loops { scalar, masked_stores, blends, avx512 };

struct row_loops_kind {
    row_loops loops;
    const char* name;   // as PALIMAR_ROW_LOOPS and palimar.row_loops() spell it
    const char* needs;  // the instructions it runs on, for the refusal; null for none
};

inline constexpr row_loops_kind row_loops_kinds[] = {
    {row_loops::scalar, "scalar", nullptr},
    {row_loops::masked_stores, "masked_stores", "AVX2"},
    {row_loops::blends, "blends", "AVX2"},
    {row_loops::avx512, "avx512", "AVX-512 F, BW and VL"},
};

inline constexpr const row_loops_kind& kind_of(row_loops loops) noexcept {
    return row_loops_kinds[static_cast<std::size_t>(loops)];
}

enum class cpu_vendor { other, amd, intel };

// Family and model as CPUID gives them with their extended fields added in.
struct cpu_identity {
    cpu_vendor vendor = cpu_vendor::other;
    unsigned family = 0;
    unsigned model = 0;
};

// What decided the loops in use.
enum class row_loops_source { cpu_table, environment, build };

// Why PALIMAR_ROW_LOOPS was refused; the modules then refuse to load.
enum class row_loops_refusal { none, unknown_kind, instructions_missing };

struct row_loops_choice {
    row_loops loops = row_loops::scalar;
    row_loops_source source = row_loops_source::cpu_table;
    cpu_identity cpu;
    row_loops_refusal refusal = row_loops_refusal::none;
    // PALIMAR_ROW_LOOPS as it was read (cut short if longer), empty where it was not set:
    // a copy, since the environment may change once the module is loaded.
    char requested[32] = {};
};

// Worked out on the first call, from any translation unit's static initialisation.
const row_loops_choice& row_loops_chosen() noexcept;

inline row_loops chosen_row_loops() noexcept { return row_loops_chosen().loops; }

}  // namespace picture

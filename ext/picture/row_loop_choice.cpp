#include "picture/row_loop_choice.hpp"

#include <cstdlib>
#include <cstring>

#include "picture/plane_bits.hpp"

#ifdef PICTURE_X86_VECTOR_ROWS
#include <cpuid.h>
#endif

namespace picture {

namespace {

// The loops each CPU gets, first matching row first; docs/performance/row-loops.md has the
// figures that chose them. Family and model as cpu_identity holds them.
struct cpu_row {
    cpu_vendor vendor;
    unsigned first_family, last_family;
    unsigned first_model, last_model;
    row_loops loops;
};

constexpr cpu_row cpu_table[] = {
    // Up to Zen 2, vpmaskmovd stores run in microcode: blends.
    {cpu_vendor::amd, 0x00, 0x18, 0x00, 0xFF, row_loops::blends},
    // Zen 3 (Milan, Vermeer, Rembrandt, Cezanne): masked stores still slow, no AVX-512.
    {cpu_vendor::amd, 0x19, 0x19, 0x00, 0x0F, row_loops::blends},
    {cpu_vendor::amd, 0x19, 0x19, 0x20, 0x5F, row_loops::blends},
    // Zen 4 (Genoa, Raphael, Phoenix, Bergamo) and Zen 5 (family 26) on: AVX-512 masks.
    {cpu_vendor::amd, 0x19, 0x19, 0x10, 0x1F, row_loops::avx512},
    {cpu_vendor::amd, 0x19, 0x19, 0x60, 0xFF, row_loops::avx512},
    {cpu_vendor::amd, 0x1A, 0xFF, 0x00, 0xFF, row_loops::avx512},
    // Intel's: vpmaskmovd is fast; AVX-512 has not been timed on an Intel CPU here.
    {cpu_vendor::intel, 0x00, 0xFF, 0x00, 0xFF, row_loops::masked_stores},
};

constexpr row_loops other_cpus = row_loops::masked_stores;

#ifdef PICTURE_X86_VECTOR_ROWS

cpu_identity identify_cpu() noexcept {
    cpu_identity cpu;
    cpu.vendor = __builtin_cpu_is("amd")     ? cpu_vendor::amd
                 : __builtin_cpu_is("intel") ? cpu_vendor::intel
                                             : cpu_vendor::other;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        const unsigned family = (eax >> 8) & 0xFu;
        const unsigned model = (eax >> 4) & 0xFu;
        const unsigned extended_family = (eax >> 20) & 0xFFu;
        const unsigned extended_model = (eax >> 16) & 0xFu;
        cpu.family = family == 0xFu ? family + extended_family : family;
        cpu.model = family == 0xFu || family == 0x6u ? model | extended_model << 4 : model;
    }
    return cpu;
}

bool runs_on_this_cpu(row_loops loops) noexcept {
    switch (loops) {
        case row_loops::scalar:
            return true;
        case row_loops::masked_stores:
        case row_loops::blends:
            return __builtin_cpu_supports("avx2");
        case row_loops::avx512:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }
    return false;
}

#else

cpu_identity identify_cpu() noexcept { return {}; }

bool runs_on_this_cpu(row_loops loops) noexcept { return loops == row_loops::scalar; }

#endif

row_loops from_table(const cpu_identity& cpu) noexcept {
    for (const cpu_row& row : cpu_table) {
        if (row.vendor == cpu.vendor && row.first_family <= cpu.family &&
            cpu.family <= row.last_family && row.first_model <= cpu.model &&
            cpu.model <= row.last_model) {
            return row.loops;
        }
    }
    return other_cpus;
}

// A CPU without the instructions of its kind (AVX-512 turned off, say) takes the next kind
// it has.
row_loops runnable(row_loops loops) noexcept {
    if (loops == row_loops::avx512 && !runs_on_this_cpu(loops)) {
        loops = row_loops::masked_stores;
    }
    return runs_on_this_cpu(loops) ? loops : row_loops::scalar;
}

// A build for testing can fix the loops, whatever the CPU would get.
#ifdef PALIMAR_ROW_LOOPS
constexpr bool fixed_by_build = true;
constexpr row_loops fixed = row_loops::PALIMAR_ROW_LOOPS;
#else
constexpr bool fixed_by_build = false;
constexpr row_loops fixed = row_loops::scalar;
#endif

row_loops_choice choose() noexcept {
#ifdef PICTURE_X86_VECTOR_ROWS
    __builtin_cpu_init();
#endif
    row_loops_choice choice;
    choice.cpu = identify_cpu();
    choice.loops = runnable(fixed_by_build ? fixed : from_table(choice.cpu));
    choice.source = fixed_by_build ? row_loops_source::build : row_loops_source::cpu_table;
    const char* requested = std::getenv("PALIMAR_ROW_LOOPS");
    if (requested == nullptr || *requested == '\0') {
        return choice;
    }
    std::strncpy(choice.requested, requested, sizeof choice.requested - 1);
    for (const row_loops_kind& kind : row_loops_kinds) {
        if (std::strcmp(kind.name, requested) == 0) {
            if (!runs_on_this_cpu(kind.loops)) {
                choice.refusal = row_loops_refusal::instructions_missing;
                return choice;
            }
            choice.loops = kind.loops;
            choice.source = row_loops_source::environment;
            return choice;
        }
    }
    choice.refusal = row_loops_refusal::unknown_kind;
    return choice;
}

}  // namespace

const row_loops_choice& row_loops_chosen() noexcept {
    static const row_loops_choice choice = choose();
    return choice;
}

}  // namespace picture

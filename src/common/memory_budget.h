// How much more memory this process may take before it runs out: what the machine has
// available, what its control group allows and what its address-space limit leaves.
#ifndef HARMEX_COMMON_MEMORY_BUDGET_H
#define HARMEX_COMMON_MEMORY_BUDGET_H

#include <cstddef>

/// Bytes the process may still take: the least of half the machine's available memory
/// (MemAvailable; other processes may want the rest), its control group's limit less its use
/// (cgroup v2) and its address-space limit (RLIMIT_AS) less the address space it holds;
/// SIZE_MAX when none of them is known.
std::size_t memoryBudget();

#endif

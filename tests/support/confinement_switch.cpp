#include "support/confinement_switch.h"

#include <atomic>

namespace {
std::atomic<int> off_count{0};
}

// Asked by platform/linux/confinement.cpp before every confinement it makes.
extern "C" bool tarnwick_test_confinement_off() { return off_count.load() > 0; }

namespace tarnwick::test {

ConfinementOff::ConfinementOff() { ++off_count; }
ConfinementOff::~ConfinementOff() { --off_count; }

void switch_confinement_off() { ++off_count; }

}  // namespace tarnwick::test

#pragma once

namespace tarnwick::test {

// Runs this process's private servers and their clients unconfined, as on a system without
// Landlock, while it lives (only the test host and the tests link this; the program cannot).
class ConfinementOff {
  public:
    ConfinementOff();
    ~ConfinementOff();
    ConfinementOff(const ConfinementOff&) = delete;
    ConfinementOff& operator=(const ConfinementOff&) = delete;
};

// For the test host's flag: off for the whole process.
void switch_confinement_off();

}  // namespace tarnwick::test

#pragma once
// What happens when Ctrl+C (SIGINT), termination (SIGTERM) or a closed
// terminal (SIGHUP) ends the process while nobody watches for them (see
// SignalWatcher for commands that do): the live child groups are ended
// (base/process), the command's interrupt note is written on standard
// error, and the signal then ends the process as it would have.
#include <string_view>

namespace dz {

// Puts the handler above in place for each of the three signals still at
// its default disposition; one that is handled or ignored is left alone.
void guardInterrupts();
// Puts the default dispositions back once there is neither a note nor a
// live child group (a handler someone installed since stays).
void unguardInterruptsWhenIdle();

// The line that says where the command stands if it is interrupted now
// ("Interrupted: nothing was changed on the stack."), written with a line
// end by the handler above and by watchers that end the process on an
// interrupt. Replaced by the next note; an empty one clears it. Notes
// longer than 480 bytes are cut.
void setInterruptNote(std::string_view line);
// The current note, or an empty text.
std::string_view interruptNote();
// Writes the current note and a line end to `fd`, if there is one. Safe in
// a signal handler.
void writeInterruptNote(int fd) noexcept;

// Sets a note for the life of the guard and clears it after.
class InterruptNote {
 public:
  explicit InterruptNote(std::string_view line) { setInterruptNote(line); }
  ~InterruptNote() { setInterruptNote({}); }
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;
};

}  // namespace dz

#pragma once
// Keeps the local terminal usable whatever ends an interactive session.
// The guard remembers the terminal's mode when it is made and puts it back
// (and shows the cursor again) when it is destroyed, and also straight from
// the signal handler when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives, since
// a signal may end the process without unwinding this thread. The signal
// then goes on to whatever handled it before: a maintenance lease still
// releases and exits with its own status, and a default disposition still
// ends the process. A signal that was ignored stays ignored and leaves the
// terminal alone.
namespace dz::term {

class TerminalRestore {
 public:
  // `inFd` is the terminal whose mode is kept; `outFd` receives the
  // show-cursor sequence when it is a terminal (-1: none). Does nothing
  // when `inFd` is not a terminal. One guard is active at a time; a guard
  // made while another is active does nothing.
  TerminalRestore(int inFd, int outFd);
  ~TerminalRestore();
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;

  // Whether this guard holds a terminal's mode.
  bool active() const noexcept { return active_; }
  // Puts the saved mode back and shows the cursor; may be called again.
  void restore() const noexcept;

 private:
  bool active_ = false;
};

}  // namespace dz::term

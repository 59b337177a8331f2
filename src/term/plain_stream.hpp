#pragma once
// A stream buffer that passes text on without terminal escape sequences:
// colour is decided per stream, so standard error redirected to a file
// gets plain text even while standard output, a terminal, is coloured.
#include <streambuf>
#include <string>

namespace dz::term {

class PlainTextBuffer : public std::streambuf {
 public:
  explicit PlainTextBuffer(std::streambuf* target) : target_(target) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Where in an escape sequence the text is: outside one, after ESC,
  // inside a CSI sequence, inside an OSC string (or after its ESC).
  enum class State { Text, Escape, Csi, Osc, OscEscape } state_ = State::Text;
  bool put(char c);

  std::streambuf* target_;
};

}  // namespace dz::term

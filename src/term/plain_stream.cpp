#include "term/plain_stream.hpp"

namespace dz::term {

bool PlainTextBuffer::put(char c) {
  switch (state_) {
    case State::Text:
      if (c == '\x1b') {
        state_ = State::Escape;
        return true;
      }
      return target_->sputc(c) != traits_type::eof();
    case State::Escape:
      state_ = c == '[' ? State::Csi : c == ']' ? State::Osc : State::Text;
      return true;
    case State::Csi:
      if (c >= 0x40 && c <= 0x7E) state_ = State::Text;
      return true;
    case State::Osc:
      if (c == '\a') state_ = State::Text;
      if (c == '\x1b') state_ = State::OscEscape;
      return true;
    case State::OscEscape:
      state_ = c == '\\' ? State::Text : State::Osc;
      return true;
  }
  return true;
}

PlainTextBuffer::int_type PlainTextBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  return put(traits_type::to_char_type(ch)) ? ch : traits_type::eof();
}

std::streamsize PlainTextBuffer::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i)
    if (!put(s[i])) return i;
  return n;
}

int PlainTextBuffer::sync() { return target_->pubsync(); }

}  // namespace dz::term

#pragma once
// The image stream on two threads, so that reading the save, rewriting and
// compressing it overlap with sending it instead of adding up: a producer
// thread turns the source into the stream and writes it into one end of a
// socket pair; the caller sends from the other end (RunPipe's descriptor
// form, with the pump's meter). The socket's buffer bounds what lies in
// between, so memory does not depend on the image's size.
//
// While it compresses, the producer judges each stretch of the stream
// (judgeWindow) from its own times and the sender's meter, and stores the
// rest once compressing no longer makes the transfer faster.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "deploy/image_archive.hpp"
#include "deploy/stream_compress.hpp"
#include "sshx/session.hpp"

namespace dz::deploy {

class StreamPump {
 public:
  enum class Outcome {
    Finished,   // the whole stream was written, and its end
    Failed,     // the source or the compressor threw: error() has it
    Abandoned,  // the sender's end was closed before the stream ended
  };

  // `compressor` may be null (the stream goes as the source gives it).
  // `onChunk` runs on the producer's thread after each piece is written,
  // with the bytes the sender wrote so far, and `ended` after the last.
  //
  // With `awaitLink`, the start of the stream is held back (read, and
  // compressed, but not written) until linkMeasured() tells how fast the
  // connection takes data: whether to compress at all is decided before
  // the first byte, since the first bytes tell the engine whether the
  // stream is compressed, and a compressed stream costs it a second copy.
  // A source that ends before the held stretch is full is compressed.
  using ChunkFunc = std::function<void(uint64_t sent, bool ended)>;
  StreamPump(std::unique_ptr<StreamCompressor> compressor, ChunkFunc onChunk, bool awaitLink = false);
  ~StreamPump();  // stop()
  StreamPump(const StreamPump&) = delete;
  StreamPump& operator=(const StreamPump&) = delete;

  // `read` of descriptor `fd`, made fit to be (part of) the source: each
  // call first waits until `fd` is readable, and gives up (the producer
  // then ends as Abandoned) as soon as the sender's end is closed, so a
  // source that has gone quiet never holds the producer.
  ByteSource interruptible(int fd, ByteSource read) const;

  // Starts the producer on `source`; once.
  void start(ByteSource source);

  // The connection's rate in bytes a second (measureLinkRate), or 0 when
  // it is not known (the stream is then compressed). Any thread; once.
  void linkMeasured(double bytesPerSecond);

  // The sender's end: the stream, then its end (also when the producer
  // failed: the error comes from stop()). Valid until stop().
  int fd() const { return sender_; }
  sshx::PipeMeter& meter() { return meter_; }

  // Closes the sender's end (a producer still at work gives up at its next
  // read or write) and waits for the producer. Later calls return the same.
  Outcome stop();
  // The producer's failure, once stop() returned Failed.
  std::exception_ptr error() const { return error_; }
  // Whether the stream went on stored, after stop().
  bool stored() const { return stored_; }

 private:
  void produce(const ByteSource& source);
  bool startStream(const ByteSource& source, std::string& in);
  double awaitLinkRate();
  void send(const std::string& data) const;
  void judge(std::string& out);
  void restartWindow();
  void countReading(std::chrono::steady_clock::duration took);

  std::unique_ptr<StreamCompressor> compressor_;
  ChunkFunc onChunk_;
  sshx::PipeMeter meter_;
  int producer_ = -1, sender_ = -1;
  bool awaitLink_;
  std::mutex linkMu_;
  std::condition_variable linkKnown_;
  double linkRate_ = -1;  // < 0 until measured
  bool stopping_ = false;
  std::thread thread_;
  Outcome outcome_ = Outcome::Abandoned;
  std::exception_ptr error_;

  // The stretch being judged, and the sender's and compressor's figures
  // at its start. Producer's thread only.
  bool stored_ = false;
  bool sourceStarted_ = false;
  StreamWindow window_;
  uint64_t wireAtStart_ = 0;
  int64_t holdingAtStart_ = 0;
  StreamCompressor::Progress compressedAtStart_;
};

}  // namespace dz::deploy

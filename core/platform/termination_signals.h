#pragma once
// SIGTERM, SIGINT and SIGHUP as a request to end in order, with two ways out that need neither
// the event loop nor the runtime, which may be stuck: a second of these signals ends the process
// at once, and the first ends it by itself once `bound` has passed without the orderly end.
// Either way the process ends by the signal's default action, as it would with no handler.
// The handler only writes the signal's number to a pipe, gives the three signals their default
// action back and arms the bound; the caller reads the pipe on its own loop.
// One instance per process: the handler's state is process-wide.

#include <chrono>
#include <memory>
#include <string>

#include "core/base/result.h"

namespace pelmaris::platform {

class TerminationSignalPipe {
  public:
    // Installs the handlers. The bound, once armed by a first signal, holds until the process
    // ends, also after this object has gone: the teardown that follows may hang as well.
    static base::Result<std::unique_ptr<TerminationSignalPipe>, std::string> install(
        std::chrono::milliseconds bound);
    // Gives the signals back their default action.
    ~TerminationSignalPipe();
    TerminationSignalPipe(const TerminationSignalPipe&) = delete;
    TerminationSignalPipe& operator=(const TerminationSignalPipe&) = delete;

    // Non-blocking; each byte read is the number of a signal received.
    int read_end() const { return read_end_; }

  private:
    explicit TerminationSignalPipe(int read_end) : read_end_(read_end) {}

    int read_end_;
};

}  // namespace pelmaris::platform

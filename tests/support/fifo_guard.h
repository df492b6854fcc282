// Runs a reader against a path that is a FIFO without letting a faulty
// reader hang the suite: one that still waits on the FIFO after a generous
// bound is released by opening the FIFO's other end, and the test fails.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kvn::test {

inline void make_fifo(const std::filesystem::path& path, mode_t mode = 0600) {
  if (::mkfifo(path.c_str(), mode) != 0) throw std::runtime_error("mkfifo failed");
}

template <typename Read>
auto read_without_hanging(const std::filesystem::path& fifo, Read read) {
  auto done = std::async(std::launch::async, read);
  while (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the reader waits on the FIFO " << fifo;
    // A reader blocked in open() goes on once a writer opens; closing it
    // again gives that reader the end of the data.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return done.get();
}

}  // namespace kvn::test

#pragma once

// What watch serves over HTTP: the page, the board as JSON and as metrics, and each
// port's file; all of it from the latest board, which the packets' thread publishes
// and the server's thread reads without ever making the other wait.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "Board.h"
#include "http/HttpServer.h"

namespace quorvel::watch {

class TBoardSlot {
 public:
  void Publish(TBoard board);
  std::shared_ptr<const TBoard> Latest() const;

  // Whether a page looked in the last seconds: it asks for the board once a second, and
  // for the pictures. Pictures are made only for someone who looks at them.
  void NoteLooking();
  bool Looking() const;
  static constexpr std::chrono::seconds kLookingFor{10};

 private:
  mutable std::mutex mutex_;  // held only to swap a pointer
  std::shared_ptr<const TBoard> board_ = std::make_shared<TBoard>();
  std::atomic<std::chrono::steady_clock::rep> looked_{0};  // steady_clock ticks; 0: never
};

// The answer to a GET of the path. A file is found by its name in the board alone: no
// part of a path reaches the file system.
http::TResponse Serve(const TBoard& board, std::string_view path);
// The same from the latest board, noting the page's looks.
http::TResponse Serve(TBoardSlot& slot, std::string_view path);

}  // namespace quorvel::watch

#pragma once

// What watch serves over HTTP: the page, the board as JSON and as metrics, and each
// port's file; all of it from the latest board, which the packets' thread publishes
// and the server's thread reads without ever making the other wait.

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

 private:
  mutable std::mutex mutex_;  // held only to swap a pointer
  std::shared_ptr<const TBoard> board_ = std::make_shared<TBoard>();
};

// The answer to a GET of the path. A file is found by its name in the board alone: no
// part of a path reaches the file system.
http::TResponse Serve(const TBoard& board, std::string_view path);

}  // namespace quorvel::watch

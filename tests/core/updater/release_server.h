#pragma once
// A loopback HTTP server for updater tests: GET <path> answers the bytes set for that path,
// anything else 404. Requests are counted per path.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pelmaris::updater {

class ReleaseServer {
  public:
    ReleaseServer();
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    void put(const std::string& path, std::string body);
    int requests(const std::string& path) const;
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelmaris::updater

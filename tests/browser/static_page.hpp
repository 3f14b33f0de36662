#pragma once

#include <string>
#include <thread>

namespace browser {

// A web server of another origin for the browser: serves `html` at "/" (404 elsewhere) on
// 127.0.0.1 and an ephemeral port, one request per connection, until destroyed.
class StaticPage {
  public:
    explicit StaticPage(std::string html);
    ~StaticPage();
    StaticPage(const StaticPage&) = delete;
    StaticPage& operator=(const StaticPage&) = delete;

    unsigned short port() const { return port_; }

  private:
    void serve();
    void answer(int fd) const;

    std::string html_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    unsigned short port_ = 0;
    std::thread thread_;
};

}  // namespace browser

// The session of a connection accepted now, from no peer: the settings as the test has set them. A
// temporary serves one call: Server_CreateResponse(Test_Session().Get(), ...).
#pragma once

#include "server/server_session.h"

class Test_Session {
  public:
    Test_Session() { Server_TakeSession("", &structSession); }
    ~Test_Session() { Server_ReleaseSession(&structSession); }
    Test_Session(const Test_Session &) = delete;
    Test_Session &operator=(const Test_Session &) = delete;
    const Server_Session *Get() const { return &structSession; }

  private:
    Server_Session structSession;
};

#include <user-agent/tests/support/second_user_agent.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xq::test {

second_user_agent::second_user_agent(const std::function<void(const serve_function &serve)> &run)
{
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    char signal = '!';

    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        run([&] {
            if (!testing::Test::HasFailure() && write(ready[1], &signal, 1) == 1)
                for (;;)
                    pause();
        });
        _exit(EXIT_FAILURE);
    }

    close(ready[1]);
    EXPECT_EQ(read(ready[0], &signal, 1), 1) << "the second user agent has not started";
    close(ready[0]);
}

second_user_agent::~second_user_agent()
{
    if (pid_ <= 0)
        return;

    int status = 0;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the second user agent has ended by itself";
}

} // namespace xq::test

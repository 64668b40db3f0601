// The two ends of the range of media transports, for tests that should hold on both.
#pragma once

#include <app/tests/support/phone.hpp>
#include <tests/support/runtime.hpp>

namespace xq::test {

struct media_mode {
    std::string name;
    words arguments;
};

inline const media_mode media_modes[] = {
    {"PlainRtp", {}},
    {"IceAndSrtp", {"--use-ice", "--use-srtp=1", "--srtp-secure=0"}},
};

class in_each_media_mode : public testing::TestWithParam<media_mode> {
protected:
    /// ICE takes no candidate from loopback, so the host gets an interface that leads nowhere.
    void SetUp() override
    {
        if (!isolated())
            GTEST_SKIP() << "an interface of its own takes a network namespace";
        constexpr const char *script = "ip link add lan up type bridge; ip address replace 192.0.2.1/24 dev lan";
        ASSERT_EQ(run({"sh", "-c", script}).status, 0);
    }
};

inline std::string name_of(const testing::TestParamInfo<media_mode> &info)
{
    return info.param.name;
}

} // namespace xq::test

// The two ends of the range of media transports, for tests that should hold on both.
#pragma once

#include <app/tests/support/phone.hpp>

namespace xq::test {

struct media_mode {
    std::string name;
    words arguments;
};

inline const media_mode media_modes[] = {
    {"PlainRtp", {}},
    {"IceAndSrtp", {"--use-ice", "--use-srtp=1", "--srtp-secure=0"}},
};

inline std::string name_of(const testing::TestParamInfo<media_mode> &info)
{
    return info.param.name;
}

} // namespace xq::test

// What the media subsystem's init and destroy need of the other files in this folder.
#pragma once

#include <xq/log.hpp>
#include <xqsua/media/engine.hpp>

namespace xqsua {

inline constexpr const char *audio_sender = "xqsua_aud";
inline constexpr unsigned bits_per_sample = 16;

/// How hard a sample-rate converter works, by the configured quality.
enum class resampling { linear, small_filter, large_filter };
resampling configured_resampling();

/// For the configured channels and frame time.
unsigned samples_per_frame_at(unsigned clock_rate);

[[nodiscard]] xq_status init_codecs();

[[nodiscard]] xq_status init_sound_device();
/// Closes it, and forgets the chosen devices and their settings.
void destroy_sound_device();

/// Once the bridge is gone.
void destroy_files();

} // namespace xqsua

# Audio session: RTP sessions and the platform's wave devices and threads.
target_link_libraries(duvra_media PUBLIC duvra_rtp duvra_os)

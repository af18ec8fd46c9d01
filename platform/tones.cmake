# The tone player makes its tones with the DSP library through the media engine's binding
# (which serialises the generator shared with a call's in-band digits).
target_link_libraries(duvra_platform PUBLIC duvra_media)

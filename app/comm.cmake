# Communication: the facade and the phone-API adapter drive the user agent and load the
# signal-processing libraries through the media engine's binding.
target_link_libraries(duvra_app PUBLIC duvra_ua duvra_media)

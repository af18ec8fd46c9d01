# --media: the audio session of the media engine (its entry points are the console's, which
# hand over to the engine; media/ua_entry.cpp is left out of this program).
target_link_libraries(duvra-ua PRIVATE duvra_media)

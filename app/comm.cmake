# Communication (app/comm/): the facade and the phone-API adapter. They drive the user agent
# and load the signal-processing libraries through the media engine's binding, so they form a
# library of their own that only the phone program and their tests link: whatever links the
# user agent must also bring the media engine and the notices.
file(GLOB DUVRA_COMM_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/comm/*.cpp)
add_library(duvra_comm STATIC ${DUVRA_COMM_SOURCES})
target_link_libraries(duvra_comm PUBLIC duvra_app duvra_ua duvra_media)

# The signal-processing library binding loads by name (os) and asks the device model which
# build of the libraries suits the processor (platform).
target_link_libraries(duvra_media PUBLIC duvra_platform duvra_os)

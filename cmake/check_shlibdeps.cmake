# Run by CPack before it builds the Debian package: without dpkg-shlibdeps
# the package would come out with no Depends line, and install anywhere.
find_program(KLONO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT KLONO_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps for its Depends line: "
                      "install the Debian package dpkg-dev (sudo apt-get install dpkg-dev).")
endif()

# Cross build for the board: 32-bit ARM Linux (armhf) with Debian's cross toolchain and the armhf
# libraries that scripts/setup.sh installs (`scripts/setup.sh armhf`). The ODB and Loki libraries do
# not install beside the machine's own, so they are read from the folder setup.sh unpacks them into.
# Test programs run under qemu-arm (user-mode emulation of the board's processor).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

if(DEFINED ENV{ARMHF_PREFIX})
  set(CORVANE_ARMHF_PREFIX $ENV{ARMHF_PREFIX} CACHE PATH "Folder of the unpacked armhf ODB and Loki packages")
else()
  set(CORVANE_ARMHF_PREFIX /opt/corvane-armhf CACHE PATH "Folder of the unpacked armhf ODB and Loki packages")
endif()

# Libraries, headers and package files only from the armhf folders; programs (the ODB compiler) from
# the build machine.
set(CMAKE_FIND_ROOT_PATH ${CORVANE_ARMHF_PREFIX} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# g++ notes, for every function that passes certain aggregates, that their ARM calling convention
# changed in GCC 7.1; the libraries linked here are built by g++ 12 as well, so the notes say nothing.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

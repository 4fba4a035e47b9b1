# Cross build for 64-bit ARM Linux (make build-arm64) on a Debian 12 x86-64 machine, with
# Debian's cross compilers and the :arm64 libraries that multiarch puts in
# /usr/lib/aarch64-linux-gnu (scripts/setup.sh --arm64 installs both). JUCE builds its juceaide
# tool for the build machine by itself: with a cross toolchain it configures it as a separate
# native build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Every aarch64 CPU has fused multiply-add and GCC fuses a * b + c into it by default; x86-64's
# baseline has none, so there nothing is fused. Not fusing here either makes the code outside the
# DSP library (which never fuses) round as on x86-64, so the scalar output can match bit for bit.
# -Wno-psabi: GCC notes on every aarch64 function that passes a std::pair<float, float> that GCC 10
# changed how such values are passed; nothing here is linked with code from an older GCC.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off -Wno-psabi")

# Test programs run under user-mode emulation; -L / lets it find the arm64 loader and libraries.
find_program(LUMOR_QEMU_AARCH64 qemu-aarch64-static)
if(LUMOR_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${LUMOR_QEMU_AARCH64};-L;/")
endif()

# Libraries and headers from the arm64 multiarch folders only, programs from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# pkg-config reads only the arm64 modules, plus ours for the web view's headers (see the folder's
# README). JUCE clears this again for juceaide's own native build.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig:${CMAKE_CURRENT_LIST_DIR}/aarch64-pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Every outside library as an imported target, so subsystems link by name.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(TCLTK REQUIRED IMPORTED_TARGET tcl8.6 tk8.6)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET freetype2 harfbuzz libopenjp2 jbig2dec mujs gumbo)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg Test)

# MuPDF ships only static archives on Debian.
add_library(dep_mupdf INTERFACE)
target_link_libraries(dep_mupdf INTERFACE /usr/lib/libmupdf.a /usr/lib/libmupdf-third.a
  PkgConfig::MUPDF_DEPS jpeg z m)

find_library(HPDF_LIB hpdf REQUIRED)
add_library(dep_hpdf INTERFACE)
target_link_libraries(dep_hpdf INTERFACE ${HPDF_LIB})

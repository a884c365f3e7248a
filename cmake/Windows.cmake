# Windows (MinGW-w64) settings: the cache's libraries are static, so what they need from Windows
# is named here; the programs target Windows 10 and later.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)

# Static libzip: its own define and the libraries pkg-config lists as private.
target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)
target_link_libraries(PkgConfig::LIBZIP INTERFACE ${LIBZIP_STATIC_LDFLAGS})
# Static OpenSSL: sockets, the certificate store and the user's random source.
foreach(t OpenSSL::Crypto OpenSSL::SSL)
  set_property(TARGET ${t} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32 bcrypt)
endforeach()
# DPAPI (platform/secrets.cpp), winsock (the loopback servers), the wide command line.
target_link_libraries(raon_base INTERFACE crypt32 ws2_32 shell32)

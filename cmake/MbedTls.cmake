# mbedTLS 3.5 or later, built with DTLS and DTLS-SRTP, is required by the
# media engine. Refuse anything else at configure time with a clear message.
include(CheckCSourceCompiles)

find_path(MBEDTLS_INCLUDE_DIR mbedtls/ssl.h)
find_library(MBEDTLS_LIBRARY mbedtls)
find_library(MBEDX509_LIBRARY mbedx509)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto)
if(NOT MBEDTLS_INCLUDE_DIR OR NOT MBEDTLS_LIBRARY OR NOT MBEDX509_LIBRARY OR NOT MBEDCRYPTO_LIBRARY)
  message(FATAL_ERROR "mbedTLS not found: install libmbedtls-dev 3.5 or later (scripts/setup does).")
endif()

set(CMAKE_REQUIRED_INCLUDES ${MBEDTLS_INCLUDE_DIR})
set(CMAKE_REQUIRED_QUIET ON)
check_c_source_compiles("
#include <mbedtls/build_info.h>
#if MBEDTLS_VERSION_NUMBER < 0x03050000
#error too old
#endif
int main(void) { return 0; }" MARLUNE_MBEDTLS_VERSION_OK)
if(NOT MARLUNE_MBEDTLS_VERSION_OK)
  message(FATAL_ERROR "mbedTLS is older than 3.5: install libmbedtls-dev 3.5 or later (scripts/setup installs 3.6 from Debian 13).")
endif()
check_c_source_compiles("
#include <mbedtls/build_info.h>
#if !defined(MBEDTLS_SSL_DTLS_SRTP) || !defined(MBEDTLS_SSL_PROTO_DTLS)
#error no dtls-srtp
#endif
int main(void) { return 0; }" MARLUNE_MBEDTLS_DTLS_SRTP_OK)
if(NOT MARLUNE_MBEDTLS_DTLS_SRTP_OK)
  message(FATAL_ERROR "mbedTLS was built without DTLS or DTLS-SRTP (MBEDTLS_SSL_PROTO_DTLS, MBEDTLS_SSL_DTLS_SRTP): the media engine needs both.")
endif()
unset(CMAKE_REQUIRED_INCLUDES)

add_library(mbedtls_all INTERFACE)
target_include_directories(mbedtls_all INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(mbedtls_all INTERFACE ${MBEDTLS_LIBRARY} ${MBEDX509_LIBRARY} ${MBEDCRYPTO_LIBRARY})
add_library(MbedTLS::all ALIAS mbedtls_all)

# Deployment settings: fixed when the program is built, never read at run time.
# The defaults live under the reserved .example domain so that no build talks to a real host by accident.
set(QM_SERVICE_HOST "api.quillmere.example" CACHE STRING "Host name of the service's HTTPS API")
set(QM_SITE_HOST "quillmere.example" CACHE STRING "Host name of the product's web site")
set(QM_TUNNEL_USER "quillmere" CACHE STRING "User name of the built-in IKEv2 tunnel")
set(QM_TUNNEL_PASSWORD "" CACHE STRING "Password of the built-in IKEv2 tunnel")

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${PROJECT_BINARY_DIR}/generated/settings.h @ONLY)
add_library(qm_settings INTERFACE)
target_include_directories(qm_settings INTERFACE ${PROJECT_BINARY_DIR}/generated)

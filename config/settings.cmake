# Build settings of the application configuration (config/app_config.h.in).
set(PELMARIS_APP_VERSION "1.1.22" CACHE STRING "Application version")
set(PELMARIS_DEFAULT_SERVER "https://pelmaris.app" CACHE STRING "Default chat server base URL")
set(PELMARIS_UPDATER_ENDPOINT "${PELMARIS_DEFAULT_SERVER}/indir/latest.json"
    CACHE STRING "Signed release manifest URL")
set(PELMARIS_UPDATER_PUBLIC_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzgzOEE1NTI1RkRCOTQxOApSV1FZbE50ZlVxVTRPSlR4SmZ4cW9lcHVGM2lJMURpV1RvZ2RETDNCTFdXVklOZHk5bERYbFRnMQo="
    CACHE STRING "Minisign public key of releases (base64 of the key file)")
set(PELMARIS_PACKAGE_MAINTAINER "Pelmaris <paket@pelmaris.app>"
    CACHE STRING "Maintainer named in the Debian package")

# Where scripts/setup.sh put the Windows program's SDKs: the WebView2 package (restored by the .NET
# SDK from scripts/windows-sdk/webview2-sdk.csproj, whose version the build takes) and the Brotli
# decoder's sources from Debian's source package (scripts/windows-sdk/fetch-brotli.sh), fetched
# for the libbrotli-dev of this machine. Sets PARVELA_WEBVIEW2_DIR (the package's build/native
# folder) and PARVELA_BROTLI_SOURCE_DIR when both are there; otherwise leaves them empty and says
# so loudly.
# A CI run (variable CI set) must build the Windows program, so there a missing SDK is an error.
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/windows-sdk/webview2-sdk.csproj parvela_webview2_line
  REGEX "Include=\"Microsoft.Web.WebView2\"")
string(REGEX MATCH "Version=\"([^\"]+)\"" parvela_webview2_match "${parvela_webview2_line}")
set(PARVELA_WEBVIEW2_VERSION ${CMAKE_MATCH_1})

if(DEFINED ENV{PARVELA_WINDOWS_SDK_CACHE})
  set(parvela_sdk_cache_default $ENV{PARVELA_WINDOWS_SDK_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(parvela_sdk_cache_default $ENV{XDG_CACHE_HOME}/parvela/windows-sdk)
else()
  set(parvela_sdk_cache_default $ENV{HOME}/.cache/parvela/windows-sdk)
endif()
set(PARVELA_WINDOWS_SDK_CACHE ${parvela_sdk_cache_default} CACHE PATH
  "Folder where scripts/setup.sh keeps the Windows program's SDKs")

set(parvela_webview2_candidate
  ${PARVELA_WINDOWS_SDK_CACHE}/nuget/microsoft.web.webview2/${PARVELA_WEBVIEW2_VERSION}/build/native)
# brotli-debian, not the brotli folder of older set-ups, which held a copy vendored by an npm
# package; sources fetched for another libbrotli-dev than this machine's count as missing.
set(parvela_brotli_dir ${PARVELA_WINDOWS_SDK_CACHE}/brotli-debian)
set(parvela_brotli_candidate ${parvela_brotli_dir}/c)
execute_process(COMMAND dpkg-query -W -f=\${source:Version} libbrotli-dev
  OUTPUT_VARIABLE parvela_libbrotli_version ERROR_QUIET RESULT_VARIABLE parvela_libbrotli_query)
set(parvela_brotli_for "")
if(EXISTS ${parvela_brotli_dir}/for-libbrotli-dev)
  file(STRINGS ${parvela_brotli_dir}/for-libbrotli-dev parvela_brotli_for LIMIT_COUNT 1)
endif()
set(PARVELA_BROTLI_VERSION "")
if(EXISTS ${parvela_brotli_dir}/version)
  file(STRINGS ${parvela_brotli_dir}/version PARVELA_BROTLI_VERSION LIMIT_COUNT 1)
endif()
set(PARVELA_WEBVIEW2_DIR "")
set(PARVELA_BROTLI_SOURCE_DIR "")
set(parvela_sdk_missing "")
foreach(file include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll)
  if(NOT EXISTS ${parvela_webview2_candidate}/${file})
    list(APPEND parvela_sdk_missing ${parvela_webview2_candidate}/${file})
  endif()
endforeach()
if(NOT EXISTS ${parvela_brotli_candidate}/dec/decode.c)
  list(APPEND parvela_sdk_missing ${parvela_brotli_candidate}/dec/decode.c)
elseif(NOT parvela_libbrotli_query EQUAL 0 OR NOT parvela_brotli_for STREQUAL parvela_libbrotli_version)
  list(APPEND parvela_sdk_missing
    "${parvela_brotli_dir} for libbrotli-dev ${parvela_libbrotli_version} (it is for '${parvela_brotli_for}')")
endif()

if(parvela_sdk_missing)
  string(REPLACE ";" "\n  " parvela_sdk_missing_text "${parvela_sdk_missing}")
  set(parvela_sdk_message
    "\n******************************************************************\n"
    "parvela: THE WINDOWS PROGRAM (parvela.exe) IS NOT BUILT: its SDK is missing:\n"
    "  ${parvela_sdk_missing_text}\n"
    "Run ./scripts/setup.sh (it restores Microsoft.Web.WebView2 ${PARVELA_WEBVIEW2_VERSION} with dotnet\n"
    "and fetches the brotli source package with apt-get).\n"
    "******************************************************************")
  if(DEFINED ENV{CI})
    message(FATAL_ERROR ${parvela_sdk_message})
  endif()
  message(WARNING ${parvela_sdk_message})
else()
  set(PARVELA_WEBVIEW2_DIR ${parvela_webview2_candidate})
  set(PARVELA_BROTLI_SOURCE_DIR ${parvela_brotli_candidate})
  message(STATUS "parvela: WebView2 SDK ${PARVELA_WEBVIEW2_VERSION} in ${PARVELA_WEBVIEW2_DIR}")
  message(STATUS "parvela: Brotli decoder ${PARVELA_BROTLI_VERSION} from Debian's source package in ${parvela_brotli_dir}")
  if(NOT PARVELA_BROTLI_VERSION STREQUAL parvela_libbrotli_version)
    message(WARNING "parvela: the Windows program's Brotli decoder is ${PARVELA_BROTLI_VERSION}, "
      "libbrotli-dev here is ${parvela_libbrotli_version}: the archive could not give that version "
      "(remove ${parvela_brotli_dir} and run ./scripts/setup.sh to try again)")
  endif()
endif()

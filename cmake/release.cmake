# A release build (VESTREL_RELEASE; the package-* presets that tools/package uses build so at -O2, since GCC 12
# gives false -Wrestrict warnings inside libstdc++ at -O3): optimised, stripped and reproducible. No path of
# the machine that built it is left in a binary (sources and build tree are named relative to the checkout),
# no time either (the PE headers carry no link time), so two builds of one commit give the same bytes wherever
# the checkout is. The Linux programs get Debian's hardening flags.
option(VESTREL_RELEASE "Optimised, stripped, reproducible programs for the release" OFF)
if(NOT VESTREL_RELEASE)
    return()
endif()
# -fno-ident: no compiler version text in every object.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -fno-ident)
add_link_options(-s)
if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
else()
    add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,--as-needed)
endif()

# SPDX-License-Identifier: GPL-3.0-or-later
# The layer table: which folders under src/ a folder's files may include ("folder/file.hpp"),
# besides their own folder and text/, which every layer may use. The layer libraries link exactly
# these (src/CMakeLists.txt), and cmake/check_layers.cmake holds every quoted include to them, so
# an include running up or sideways fails the build even though all folders share one include
# root. A folder under src/ that is missing here fails the check too.
set(TESSIVO_LAYERS text platform engine model settings diagnostics monitoring sim bridge wiring
                   cli ui app)

set(TESSIVO_LAYER_USES_text "")
set(TESSIVO_LAYER_USES_platform "")
set(TESSIVO_LAYER_USES_engine platform)
set(TESSIVO_LAYER_USES_model engine platform)
set(TESSIVO_LAYER_USES_settings platform)
set(TESSIVO_LAYER_USES_diagnostics engine platform)
set(TESSIVO_LAYER_USES_monitoring model engine platform)
set(TESSIVO_LAYER_USES_sim model engine platform)
set(TESSIVO_LAYER_USES_bridge platform)
# No simulator in the shared composition: the front ends build theirs themselves.
set(TESSIVO_LAYER_USES_wiring bridge monitoring diagnostics settings model engine platform)
# The front ends: anything below them; tessivo-cli has no Qt, so not the window's folder.
set(TESSIVO_LAYER_USES_cli wiring bridge monitoring diagnostics settings sim model engine platform)
set(TESSIVO_LAYER_USES_ui wiring bridge monitoring diagnostics settings sim model engine platform)
set(TESSIVO_LAYER_USES_app ui wiring bridge monitoring diagnostics settings sim model engine
                           platform)

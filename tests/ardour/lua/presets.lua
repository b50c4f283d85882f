-- Applies each preset of TF_PRESETS ("Assolo,Predefinito") to the pedal on TF_TRACK through
-- Ardour's preset API, as the plug-in window's preset menu does, and saves a snapshot of the
-- session after each ("preset-<position>"), which ardour7-export renders.
dofile (os.getenv ("TF_LUA_DIR") .. "/common.lua")
TF.open ()
local _, insert, plugin = TF.pedal (TF.track (TF.env ("TF_TRACK", "Stereo")))
local position = 0
for label in string.gmatch (TF.env ("TF_PRESETS"), "[^,]+") do
	position = position + 1
	local preset = plugin:preset_by_label (label)
	if not preset then TF.fail ("Ardour lists no preset " .. label) end
	TF.say ("LOADING", label)
	if not plugin:load_preset (preset) then TF.fail ("load_preset refused " .. label) end
	TF.say ("LOADED", label)
	TF.settle ()
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_input (i) then
			TF.say ("VALUE", label, plugin:parameter_label (i), TF.value (insert, i))
		end
	end
	Session:save_state ("preset-" .. position, false, false, false, false, false)
end
TF.say ("DONE")

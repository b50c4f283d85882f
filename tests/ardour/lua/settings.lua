-- Works the pedal on TF_TRACK the way a user does in Ardour, in this order, each step optional:
--   TF_SET="Gain=0.8,Diodi=1"   set parameters by the names the host shows (values as the host holds them)
--   TF_SAVE_PRESET="Name"       save them as a user preset (Ardour writes a .vstpreset)
--   TF_RESET=1                  put every parameter back to its default
--   TF_LOAD_PRESET="Name"       load a preset by its label
--   TF_BYPASS=1                 switch the plug-in off (the host's bypass)
--   TF_SAVE=1                   save the session
-- and answers VALUE lines with every parameter's value at the end.
dofile (os.getenv ("TF_LUA_DIR") .. "/common.lua")
TF.open ()
local proc, insert, plugin = TF.pedal (TF.track (TF.env ("TF_TRACK", "Stereo")))

for name, value in string.gmatch (TF.env ("TF_SET", ""), "([^,=]+)=([^,]+)") do
	ARDOUR.LuaAPI.set_plugin_insert_param (insert, TF.parameter_index (plugin, name), tonumber (value))
end
-- Values set from here reach the plug-in on the engine's next cycles, as a knob turned does.
TF.settle ()
local saveAs = TF.env ("TF_SAVE_PRESET", "")
if saveAs ~= "" then
	local record = plugin:save_preset (saveAs)
	if not record then TF.fail ("Ardour could not save preset " .. saveAs) end
	TF.say ("SAVED", saveAs)
end
if TF.env ("TF_RESET", "") ~= "" then
	ARDOUR.LuaAPI.reset_processor_to_default (insert)
	TF.settle ()
end
local load = TF.env ("TF_LOAD_PRESET", "")
if load ~= "" then
	local preset = plugin:preset_by_label (load)
	if not preset then TF.fail ("Ardour lists no preset " .. load) end
	TF.say ("LOADING", load)
	if not plugin:load_preset (preset) then TF.fail ("load_preset refused " .. load) end
	TF.say ("LOADED", load)
end
if TF.env ("TF_BYPASS", "") ~= "" then
	proc:deactivate ()
	TF.say ("BYPASSED", tostring (not proc:active ()))
end
for i = 0, plugin:parameter_count () - 1 do
	if plugin:parameter_is_input (i) then
		TF.say ("VALUE", plugin:parameter_label (i), TF.value (insert, i))
	end
end
if TF.env ("TF_SAVE", "") ~= "" then
	TF.save ()
	TF.say ("SAVED_SESSION")
end
TF.say ("DONE")

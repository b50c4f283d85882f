-- Automates each parameter named in TF_AUTOMATE ("Gain=0.5:0.9@1.0,On=1:0@1.5": from one value
-- to another at a time in seconds, as a step) on TF_TRACK, sets the lanes to play, and saves.
dofile (os.getenv ("TF_LUA_DIR") .. "/common.lua")
TF.open ()
local proc, insert, plugin = TF.pedal (TF.track (TF.env ("TF_TRACK", "Stereo")))
for name, from, to, at in string.gmatch (TF.env ("TF_AUTOMATE"), "([^,=]+)=([^:]+):([^@]+)@([^,]+)") do
	local index = TF.parameter_index (plugin, name)
	local al, cl = ARDOUR.LuaAPI.plugin_automation (proc, index)
	if al:isnil () then TF.fail ("no automation lane for " .. name) end
	local step = math.floor (tonumber (at) * TF.rate)
	-- A step, not a ramp: each point holds until the next.
	cl:clear_list ()
	cl:set_interpolation (0) -- Evoral::ControlList::Discrete, which this Lua does not name
	cl:add (Temporal.timepos_t (0), tonumber (from), false, false)
	cl:add (Temporal.timepos_t (step), tonumber (to), false, false)
	local ac = insert:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, index), false)
	if ac:isnil () then TF.fail ("no automation control for " .. name) end
	ac:set_automation_state (ARDOUR.AutoState.Play)
	TF.say ("AUTOMATED", name, from, to, step)
end
TF.save ()
TF.say ("DONE")

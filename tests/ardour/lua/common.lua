-- Shared by the Ardour test scripts. Each script is run by ardour7-lua (the session tool, dummy
-- backend) with its settings in TF_* environment variables, and answers on stdout in lines
-- that start with "TF " (the test program reads only those: Ardour prints much else).

TF = {}

function TF.say (...)
	local parts = { "TF" }
	for _, v in ipairs ({ ... }) do parts[#parts + 1] = tostring (v) end
	print (table.concat (parts, " "))
	io.stdout:flush ()
end

function TF.env (name, default)
	local v = os.getenv (name)
	if v == nil or v == "" then
		assert (default ~= nil, "missing " .. name)
		return default
	end
	return v
end

function TF.fail (why)
	TF.say ("FAIL", why)
	error (why)
end

TF.dir = TF.env ("TF_SESSION_DIR")
TF.name = TF.env ("TF_SESSION_NAME", "torvafuzz")
TF.rate = tonumber (TF.env ("TF_RATE", "48000"))
TF.format = TF.env ("TF_FORMAT", "VST3")

function TF.plugin_type ()
	if TF.format == "LV2" then return ARDOUR.PluginType.LV2 end
	return ARDOUR.PluginType.VST3
end

function TF.open ()
	local s = load_session (TF.dir, TF.name)
	if not s then TF.fail ("cannot load session " .. TF.dir) end
end

function TF.save ()
	Session:save_state ("", false, false, false, false, false)
end

function TF.track (name)
	local r = Session:route_by_name (name)
	if r:isnil () then TF.fail ("no track " .. name) end
	return r
end

-- The pedal on a track: its insert and its plug-in.
function TF.pedal (track)
	local proc = track:nth_plugin (0)
	if proc:isnil () then TF.fail ("no plug-in on " .. track:name ()) end
	local insert = proc:to_insert ()
	return proc, insert, insert:plugin (0)
end

-- Parameters by the host's name ("Gain", "Diodi", ...), as the plug-in lists them.
function TF.parameter_index (plugin, label)
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_input (i) and plugin:parameter_label (i) == label then return i end
	end
	TF.fail ("no parameter " .. label)
end

-- A parameter's value as the host holds it, to two decimals (the knobs' steps).
function TF.value (insert, index)
	local v = ARDOUR.LuaAPI.get_plugin_insert_param (insert, index, false)
	return string.format ("%.2f", v)
end

-- Waits until the engine has run a few cycles, so that parameter changes have reached the plug-in.
function TF.settle ()
	if not ARDOUR.LuaAPI.wait_for_process_callback (4, 20000) then TF.fail ("the engine does not run") end
end

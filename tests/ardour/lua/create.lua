-- Creates the session: one track per entry of TF_TRACKS ("Stereo:2,Mono:1"), each with the
-- pedal as its first plug-in, and lists what Ardour sees of each pedal.
dofile (os.getenv ("TF_LUA_DIR") .. "/common.lua")

if not create_session (TF.dir, TF.name, TF.rate) then TF.fail ("cannot create session") end

for entry in string.gmatch (TF.env ("TF_TRACKS", "Stereo:2"), "[^,]+") do
	local name, channels = string.match (entry, "(%w+):(%d)")
	channels = tonumber (channels)
	local tl = Session:new_audio_track (channels, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if tl:size () ~= 1 then TF.fail ("cannot add track " .. name) end
	local track = tl:front ()
	local proc = ARDOUR.LuaAPI.new_plugin (Session, "TorvaFuzz", TF.plugin_type (), TF.env ("TF_CREATE_PRESET", ""))
	if proc:isnil () then TF.fail ("Ardour cannot create the " .. TF.format .. " plug-in") end
	if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then TF.fail ("cannot insert the plug-in on " .. name) end
	local _, insert, plugin = TF.pedal (track)
	TF.say ("TRACK", name, channels, plugin:name (), plugin:get_info ().creator)
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_input (i) then
			TF.say ("PARAM", name, i, plugin:parameter_label (i), TF.value (insert, i))
		end
	end
	TF.say ("IO", name, insert:input_streams ():n_audio (), insert:output_streams ():n_audio (), proc:signal_latency ())
end
TF.save ()
TF.say ("CREATED", TF.dir)
close_session ()

-- Run by ardour-session.sh through Ardour's headless Lua session tool:
--   ardourN-lua ardour-session.lua create|reload SESSION_DIR LV2|VST3
-- "create" makes a session with THE LUMOR on a stereo track fed by the Dummy backend's sines,
-- checks that values set from the host are heard, and saves. "reload" opens that session in a
-- new process and checks that the plug-in, its values and its sound came back.
local phase, sessionDir, format = arg[1], arg[2], arg[3]
local failures = 0

-- Output goes to a pipe: flush each line, so that nothing is lost if the host crashes.
local function say (...) print (...) io.stdout:flush () end
local function check (ok, what)
	if not ok then failures = failures + 1 end
	say ((ok and "  ok: " or "  FAILED: ") .. what)
end

-- Values away from the defaults, by label and parameter id. Ardour lists LV2 parameters
-- (properties) with their plain ranges, and only the automatable VST3 parameters, normalised:
-- Character Order 3 of 0..5 is 0.6 there.
local stored = {
	LV2 = {
		{ label = "Drive", id = "drive", value = 1.0 },
		{ label = "Lumor", id = "lumor", value = 0.35 },
		{ label = "Derez", id = "derez", value = 0.25 },
		{ label = "Character Order", id = "char_order", value = 3 },
		{ label = "Output", id = "output_gain", value = 0.5 },
	},
	VST3 = {
		{ label = "Drive", value = 1.0 },
		{ label = "Lumor", value = 0.35 },
		{ label = "Derez", value = 0.25 },
		{ label = "Character Order", value = 0.6 },
	},
}
local pluginType = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
local pluginId = { LV2 = "https://vantor.audio/plugins/the-lumor", VST3 = "THE LUMOR" }
local dryLevelFile = sessionDir .. "/dry-level.txt"

-- The plug-in's controls as the host sees them, by label.
local function controls (proc)
	local automatable = proc:to_automatable ()
	local byLabel = {}
	for param in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (param, false)
		if not control:isnil () then byLabel[control:desc ().label] = control end
	end
	return byLabel
end

-- Highest peak of the track's two outputs over a second, in dBFS, once changes have settled.
local function level (track)
	ARDOUR.LuaAPI.usleep (400000)
	local meter = track:peak_meter ()
	meter:reset_max ()
	ARDOUR.LuaAPI.usleep (1000000)
	return math.max (meter:meter_level (0, ARDOUR.MeterType.MeterMaxPeak), meter:meter_level (1, ARDOUR.MeterType.MeterMaxPeak))
end

local function readFile (path)
	local f = io.open (path, "r")
	if not f then return nil end
	local text = f:read ("a")
	f:close ()
	return text
end

-- JUCE's own base64 ("SIZE.chars", bits packed from the lowest up), which holds the chunk
-- that THE LUMOR's LV2 state carries.
local function juceBase64Decode (text)
	local alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
	local size, chars = text:match ("^(%d+)%.(.*)$")
	if not size then return nil end
	local bytes, acc, bits = {}, 0, 0
	for c in chars:gmatch (".") do
		local digit = alphabet:find (c, 1, true)
		if not digit then return nil end
		acc, bits = acc | ((digit - 1) << bits), bits + 6
		while bits >= 8 and #bytes < tonumber (size) do
			bytes[#bytes + 1] = string.char (acc & 0xff)
			acc, bits = acc >> 8, bits - 8
		end
	end
	return table.concat (bytes)
end

-- Parameter values in the LV2 state that Ardour last asked the plug-in for, read from the saved
-- session: the processor's state folder, its Turtle file, the plug-in's chunk in it.
local function savedLv2Values ()
	local session = readFile (sessionDir .. "/lumor.ardour") or ""
	local processorId = session:match ('<Processor id="(%d+)"[^>]-type="lv2"')
	local stateDir = session:match ('<lv2 [^>]-state%-dir="([^"]+)"')
	local turtle = processorId and stateDir and readFile (sessionDir .. "/plugins/" .. processorId .. "/" .. stateDir .. "/state.ttl") or ""
	local chunk = juceBase64Decode (turtle:match ('StateString> "([^"]+)"') or "") or ""
	local values = {}
	for id, value in chunk:gmatch ('<PARAM id="([%w_]+)" value="([^"]+)"') do values[id] = tonumber (value) end
	return values
end

local function saveSession () return Session:save_state ("", false, false, false, false, false) == 0 end

-- The Dummy backend's inputs play sines; a new track records from the first two.
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend and not backend:isnil (), "no Dummy backend")
backend:set_device_name ("Sine Wave")

if phase == "create" then
	assert (create_session (sessionDir, "lumor", 48000), "session not created")
	local track = Session:new_audio_track (2, 2, nil, 1, "lumor", -1, ARDOUR.TrackMode.Normal, true):front ()
	track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

	local dry = level (track)
	local proc = ARDOUR.LuaAPI.new_plugin (Session, pluginId[format], pluginType[format], "")
	check (not proc:isnil (), format .. " THE LUMOR found by Ardour's scan and instantiated")
	if proc:isnil () then close_session () error ("no plug-in") end
	check (track:add_processor_by_index (proc, 0, nil, true), "inserted on the track")

	local byLabel = controls (proc)
	local missing = {}
	for _, p in ipairs (stored[format]) do
		if not byLabel[p.label] then missing[#missing + 1] = p.label end
	end
	check (#missing == 0, "the host lists the parameters used here (missing: " .. table.concat (missing, ", ") .. ")")
	if #missing > 0 then close_session () error ("parameters missing") end

	local plain = level (track)
	check (plain > dry - 6 and plain < dry + 6,
	       string.format ("the sines come through at a sensible level (dry %.1f, through THE LUMOR %.1f dBFS)", dry, plain))

	-- Drive pushes the soft saturator: its peaks rise by about 3.5 dB.
	byLabel.Drive:set_value (1.0, PBD.GroupControlDisposition.NoGroup)
	local driven = level (track)
	check (driven > plain + 2, string.format ("Drive set by the host is heard (peak %.1f -> %.1f dBFS)", plain, driven))

	for _, p in ipairs (stored[format]) do byLabel[p.label]:set_value (p.value, PBD.GroupControlDisposition.NoGroup) end
	if format == "LV2" then
		-- Output 0.5 stands for -27 dB.
		local quiet = level (track)
		check (quiet < driven - 20 and quiet > driven - 34,
		       string.format ("Output set by the host is heard (peak %.1f -> %.1f dBFS)", driven, quiet))
	end

	check (saveSession (), "session saved")
	local f = io.open (dryLevelFile, "w")
	f:write (tostring (dry))
	f:close ()
	close_session ()

elseif phase == "reload" then
	assert (load_session (sessionDir, "lumor"), "session not loaded")
	local track = Session:route_by_name ("lumor")
	local proc = track:isnil () and nil or track:nth_plugin (0)
	local found = proc ~= nil and not proc:isnil () and proc:to_insert ():type () == pluginType[format]
	check (found, "the track holds " .. format .. " THE LUMOR again")
	if not found then close_session () error ("plug-in missing after reload") end

	local byLabel = controls (proc)
	if format == "VST3" then
		-- Ardour reads VST3 parameter values from the plug-in.
		for _, p in ipairs (stored.VST3) do
			local got = byLabel[p.label] and byLabel[p.label]:get_value ()
			check (got ~= nil and math.abs (got - p.value) < 0.002, string.format ("%s came back as %s (found %s)", p.label, p.value, got))
		end
	else
		-- Ardour keeps its own copy of LV2 property values and never learns the plug-in's, so the
		-- reloaded plug-in is asked for its state again by saving, and that state is read.
		check (saveSession (), "session saved again after reloading")
		local values = savedLv2Values ()
		for _, p in ipairs (stored.LV2) do
			local got = values[p.id]
			check (got ~= nil and math.abs (got - p.value) < 0.002, string.format ("%s came back as %s (found %s)", p.id, p.value, got))
		end
	end

	-- Instances differ by up to 2 dB here, so the restored sound is judged within this one:
	-- Drive came back if setting it to its default lowers the peak again.
	local restored = level (track)
	if format == "LV2" then
		local dry = tonumber (readFile (dryLevelFile)) or 0
		check (restored < dry - 20, string.format ("Output's -27 dB came back (peak %.1f dBFS, dry %.1f dBFS)", restored, dry))
	end
	byLabel.Drive:set_value (0.2, PBD.GroupControlDisposition.NoGroup)
	local undriven = level (track)
	check (restored > undriven + 2, string.format ("Drive came back: its default lowers the peak (%.1f -> %.1f dBFS)", restored, undriven))
	close_session ()
else
	error ("usage: ardour-session.lua create|reload SESSION_DIR LV2|VST3")
end

say (failures .. " failed")
if failures > 0 then error ("checks failed") end

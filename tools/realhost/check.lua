-- Run by tools/realhost.sh with ardour7-lua. Environment:
--   QV_EXPECT   the expectations written by `qvhostcheck expect`
--   QV_SESSION  a directory for the headless session (created here)
--   QV_RENDER   the library (a table entry's `library`) to render a signal through
-- Prints one "ok"/"FAIL" line per check and a closing "checks: N passed, N failed".
local expect = dofile(os.getenv("QV_EXPECT"))
local sessionDir = os.getenv("QV_SESSION")
local renderLibrary = os.getenv("QV_RENDER") or ""
local passed, failed = 0, 0

local function check(ok, what)
  if ok then passed = passed + 1; print("ok    " .. what)
  else failed = failed + 1; print("FAIL  " .. what) end
end

-- The dummy backend's "Sine Wave" device feeds every capture port a sine: the
-- signal that is recorded and then rendered through the library.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
check(backend ~= nil, "dummy backend available")
backend:set_device_name("Sine Wave")
AudioEngine:set_sample_rate(48000)
check(AudioEngine:start(false) == 0, "audio engine started")
local session = create_session(sessionDir, "qvcheck", 48000)
check(session ~= nil, "session created")

local found = {}
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  if info.type == ARDOUR.PluginType.LXVST then found[info.path] = info end
end

local function sameProgram(label, index, name)
  -- The host lists a VST program as "<index> - <name>".
  return label == name or label == (tostring(index) .. " - " .. name)
end

for _, e in ipairs(expect) do
  local info = found[e.file]
  check(info ~= nil, e.library .. ": listed by the host")
  if info then
    check(info.name == e.name, string.format("%s: name %q (expected %q)", e.library, info.name, e.name))
    check(info.creator == e.vendor, string.format("%s: vendor %q", e.library, info.creator))
    check(info.unique_id == tostring(e.id), string.format("%s: unique id %s", e.library, info.unique_id))
    check(info.n_inputs:n_audio() == e.inputs and info.n_outputs:n_audio() == e.outputs,
          string.format("%s: %d inputs, %d outputs", e.library, info.n_inputs:n_audio(), info.n_outputs:n_audio()))
    local labels = {}
    for preset in info:get_presets(false):iter() do
      if not preset.user then labels[#labels + 1] = preset.label end
    end
    table.sort(labels, function(a, b) return (tonumber(a:match("^(%d+)")) or 0) < (tonumber(b:match("^(%d+)")) or 0) end)
    local programsOk = #labels == #e.programs
    for i, name in ipairs(e.programs) do programsOk = programsOk and sameProgram(labels[i], i - 1, name) end
    check(programsOk, string.format("%s: %d programs (expected %d)", e.library, #labels, #e.programs))
    local proc = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, ARDOUR.PluginType.LXVST, "")
    check(not proc:isnil(), e.library .. ": instantiated")
    if not proc:isnil() then
      local plugin = proc:to_insert():plugin(0)
      check(plugin:parameter_count() == e.params,
            string.format("%s: %d parameters (expected %d)", e.library, plugin:parameter_count(), e.params))
      local mismatch = ""
      for i = 0, math.min(plugin:parameter_count(), e.params) - 1 do
        if mismatch == "" and plugin:parameter_label(i) ~= e.paramNames[i + 1] then
          mismatch = string.format(": parameter %d is %q, expected %q", i, plugin:parameter_label(i), e.paramNames[i + 1])
        end
      end
      check(mismatch == "", e.library .. ": parameter names" .. mismatch)
    end
  end
end

-- Record a second of the sine through a track that carries the library; the
-- export afterwards (ardour7-export) plays the region back through it.
local target
for _, e in ipairs(expect) do if e.library == renderLibrary then target = e end end
check(target ~= nil and found[target.file] ~= nil, "render library " .. renderLibrary .. " available")
if target and found[target.file] then
  local track = Session:new_audio_track(2, 2, nil, 1, "render", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  local proc = ARDOUR.LuaAPI.new_plugin(Session, found[target.file].unique_id, ARDOUR.PluginType.LXVST, "")
  check(not proc:isnil() and track:add_processor_by_index(proc, 0, nil, true) == 0, "library inserted on a track")
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(1200000)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(400000)
  check(track:playlist():region_list():size() == 1, "one region recorded")
  Session:save_state("", false, false, false, false, false)
end
close_session()
print(string.format("checks: %d passed, %d failed", passed, failed))

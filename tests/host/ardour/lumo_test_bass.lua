ardour {
	["type"]    = "dsp",
	name        = "Lumo Test Bass",
	category    = "Instrument",
	license     = "MIT",
	author      = "Lumo",
	description = [[A fixed bass line (plucked notes), the same on both channels, for host tests]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000
local n = 0
local notes = { 41.2, 55.0, 49.0, 36.7, 61.7, 41.2, 73.4, 55.0 }

function dsp_init (r)
	rate = r
end

function dsp_run (ins, outs, n_samples)
	local l = outs[1]:array ()
	local r = outs[2]:array ()
	local noteLength = math.floor (rate * 0.375)
	for s = 1, n_samples do
		local index = math.floor (n / noteLength)
		local t = (n - index * noteLength) / rate
		local f = notes[index % #notes + 1]
		local phase = 2 * math.pi * f * t
		local level = (index % 3 == 0) and 0.5 or 0.25
		local env = level * math.exp (-4 * t) * math.min (1, t * 400)
		local v = env * (math.sin (phase) + 0.5 * math.sin (2 * phase) + 0.25 * math.sin (3 * phase))
		l[s] = v
		r[s] = v
		n = n + 1
	end
end

; The screen viewer of `palimar rom`: shows screens of tiles, nametables and palettes one after
; another, with an animated metasprite in front of them.
;
; The program fills the last kilobyte of PRG ROM ($FC00-$FFFF). palimar lays the data below it,
; starting with the directory at $8000, which says where everything else lies:
;
;   $8000      number of screens, 1 to 64
;   $8001      flags: bit 0, the nametables are packed (run-length); bit 1, 8 x 16 sprites
;   $8002-3    frames each screen shows before the next, 0 for "until A or Start"
;   $8004      frames each metasprite frame shows, 1 to 255
;   $8005      number of metasprite frames, 0 for no metasprite
;   $8006-7    the metasprite's origin on the screen, x then y
;   $8008-9    address of the sprite palettes (16 bytes, $3F10-$3F1F)
;   $800A-B    address of the metasprite's frame table: one address a frame
;   $800C-D    address of the screen table: four bytes a screen, the address of its
;              background palettes (16 bytes, $3F00-$3F0F) then that of its nametable
;
; A frame of the metasprite is its sprites in OAM order, four bytes each (x offset and y
; offset from the origin as signed bytes, tile, attributes), ended by the byte $80. A nametable
; is 1,024 bytes (960 tile numbers, then the attribute table), or with bit 0 of the flags the
; run-length form of them: a tag byte first; then every byte but the tag stands for itself,
; the tag and a count of 1 to 255 repeat the byte before it that many times more, and the tag
; and 0 end the data.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
DMCFREQ   = $4010
OAMDMA    = $4014
JOY1      = $4016
FRAMECNT  = $4017

DIRECTORY      = $8000
SCREENS        = DIRECTORY + 0
FLAGS          = DIRECTORY + 1
SCREEN_TIME    = DIRECTORY + 2
FRAME_TIME     = DIRECTORY + 4
FRAMES         = DIRECTORY + 5
ORIGIN_X       = DIRECTORY + 6
ORIGIN_Y       = DIRECTORY + 7
SPRITE_PALETTE = DIRECTORY + 8
FRAME_TABLE    = DIRECTORY + 10
SCREEN_TABLE   = DIRECTORY + 12

PACKED         = %00000001
TALL_SPRITES   = %00000010
FRAME_END      = $80

NMI_ON         = %10000000
SPRITES_AT_1000 = %00001000
SPRITES_8X16   = %00100000
; Background and sprites, in the leftmost eight columns too.
RENDERING_ON   = %00011110

BUTTON_A       = %10000000
BUTTON_START   = %00010000

.segment "ZEROPAGE"
frame_count:   .res 1      ; counted up by every NMI
rendering:     .res 1      ; nonzero while the NMI handler may touch the PPU
ctrl:          .res 1      ; what the NMI handler writes to PPUCTRL
buttons:       .res 1      ; controller 1 this frame: A, B, Select, Start, Up, Down, Left, Right
previous:      .res 1      ; ... and last frame
screen:        .res 1      ; the screen shown
screen_timer:  .res 2      ; frames it has shown
sprite_frame:  .res 1      ; the metasprite frame shown
sprite_timer:  .res 1      ; frames left before the next one
pointer:       .res 2      ; the data being read
tag:           .res 1      ; the run-length tag of the nametable being unpacked
last:          .res 1      ; the byte a run repeats

.segment "OAM"
oam:           .res 256    ; copied to the PPU's OAM by DMA each vertical blank

.segment "CODE"

reset:
    sei
    cld
    ldx #$40
    stx FRAMECNT            ; no APU frame interrupt
    ldx #$FF
    txs
    inx
    stx PPUCTRL             ; no NMI yet
    stx PPUMASK             ; rendering off
    stx DMCFREQ             ; no DMC interrupt
    bit PPUSTATUS           ; the vblank flag may be set at power-on: clear it

    ; The PPU ignores writes until about 29,700 cycles after reset: two vertical blanks.
@first_vblank:
    bit PPUSTATUS
    bpl @first_vblank

    txa                     ; X and A are 0: clear the RAM, the OAM shadow to $FF (hidden)
@clear:
    sta $0000,x
    sta $0100,x
    sta $0300,x
    sta $0400,x
    sta $0500,x
    sta $0600,x
    sta $0700,x
    inx
    bne @clear
    lda #$FF
@hide:
    sta oam,x
    inx
    bne @hide

@second_vblank:
    bit PPUSTATUS
    bpl @second_vblank

    ; PPUCTRL: NMI on, sprites from the pattern table at $1000 (8 x 16 sprites take theirs
    ; from bit 0 of the tile number), the background from $0000.
    lda #NMI_ON | SPRITES_AT_1000
    sta ctrl
    lda FLAGS
    and #TALL_SPRITES
    beq :+
    lda #NMI_ON | SPRITES_AT_1000 | SPRITES_8X16
    sta ctrl
:   lda ctrl
    sta PPUCTRL             ; the handler only counts frames until rendering is set

    lda FRAME_TIME
    sta sprite_timer
    lda FRAMES
    beq :+
    jsr build_oam
:   jsr load_nametable
    jsr show_screen
    jsr animate             ; the frame just shown counts as the first of FRAME_TIME

main:
    jsr wait_frame
    jsr read_controller
    jsr screen_due
    bcc @stay
    jsr next_screen         ; just after the NMI, so rendering goes off inside the blank
    jmp main
@stay:
    jsr animate
    jmp main

; Wait for the next NMI: the caller then runs at the start of a vertical blank.
wait_frame:
    lda frame_count
@wait:
    cmp frame_count
    beq @wait
    rts

; Carry set when the next screen is due: A or Start newly pressed, or the screen's time up.
screen_due:
    lda SCREENS
    cmp #2
    bcc @no                 ; one screen: nothing to go to
    lda previous
    eor #$FF
    and buttons
    and #BUTTON_A | BUTTON_START
    bne @yes                ; a button held since the last frame does not count again
    lda SCREEN_TIME
    ora SCREEN_TIME + 1
    beq @no
    inc screen_timer
    bne :+
    inc screen_timer + 1
:   lda screen_timer
    cmp SCREEN_TIME
    bne @no
    lda screen_timer + 1
    cmp SCREEN_TIME + 1
    bne @no
@yes:
    sec
    rts
@no:
    clc
    rts

; Rendering off, the next screen's nametable loaded, then shown from the next frame on. Only
; frames of the backdrop show in between.
next_screen:
    lda #0
    sta rendering
    sta PPUMASK
    sta screen_timer
    sta screen_timer + 1
    ldx screen
    inx
    cpx SCREENS
    bne :+
    ldx #0
:   stx screen
    jsr load_nametable
    ; fall through

; In the next vertical blank: the palettes, the sprites and the scroll, then rendering on.
show_screen:
    jsr wait_frame
    jsr load_palettes
    lda #0
    sta OAMADDR
    lda #>oam
    sta OAMDMA
    lda ctrl
    sta PPUCTRL
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #RENDERING_ON
    sta PPUMASK
    sta rendering
    rts

; pointer = the address at offset A of this screen's entry: 0 its palettes, 2 its nametable.
screen_entry:
    clc
    adc screen
    adc screen              ; four bytes an entry: screen * 4 + A
    adc screen
    adc screen
    pha
    ldy #SCREEN_TABLE - DIRECTORY
    jsr directory_entry
    pla
    tay
    jmp follow

; pointer = the address at offset Y of the directory.
directory_entry:
    lda #<DIRECTORY
    sta pointer
    lda #>DIRECTORY
    sta pointer + 1
    ; fall through

; pointer = the address at offset Y of the table that pointer points at.
follow:
    lda (pointer),y
    tax
    iny
    lda (pointer),y
    stx pointer
    sta pointer + 1
    rts

; Palette RAM: the sprites' half first, since $3F10 is a mirror of the backdrop, then the
; background's.
load_palettes:
    ldy #SPRITE_PALETTE - DIRECTORY
    jsr directory_entry
    lda #$10
    jsr copy_palette
    lda #0
    jsr screen_entry
    lda #$00
    ; fall through

; 16 bytes from pointer into palette RAM at $3F00 + A.
copy_palette:
    bit PPUSTATUS
    ldx #$3F
    stx PPUADDR
    sta PPUADDR
    ldy #0
@copy:
    lda (pointer),y
    sta PPUDATA
    iny
    cpy #16
    bne @copy
    rts

; The screen's nametable and attribute table into $2000, with rendering off.
load_nametable:
    lda #2
    jsr screen_entry
    bit PPUSTATUS
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    lda FLAGS
    and #PACKED
    bne unpack
    ldx #4                  ; four pages of 256 bytes
    ldy #0
@copy:
    lda (pointer),y
    sta PPUDATA
    iny
    bne @copy
    inc pointer + 1
    dex
    bne @copy
    rts

; The run-length decoder: Y stays 0, pointer walks through the data.
unpack:
    ldy #0
    lda (pointer),y
    sta tag
@next:
    jsr advance
    lda (pointer),y
    cmp tag
    beq @run
    sta last
    sta PPUDATA
    jmp @next
@run:
    jsr advance
    lda (pointer),y
    beq @done               ; the tag and 0: the end
    tax
    lda last
@repeat:
    sta PPUDATA
    dex
    bne @repeat
    beq @next
@done:
    rts

advance:
    inc pointer
    bne :+
    inc pointer + 1
:   rts

; Controller 1 into buttons, A in bit 7: strobe, then eight reads of bit 0. The 1 put in
; first comes out into the carry after the eighth.
read_controller:
    lda buttons
    sta previous
    lda #1
    sta JOY1
    sta buttons
    lsr a
    sta JOY1
@read:
    lda JOY1
    lsr a
    rol buttons
    bcc @read
    rts

; Step the metasprite every FRAME_TIME frames; its OAM is rebuilt right after a DMA, so the
; next DMA never copies half of it.
animate:
    lda FRAMES
    cmp #2
    bcc @done
    dec sprite_timer
    bne @done
    lda FRAME_TIME
    sta sprite_timer
    ldx sprite_frame
    inx
    cpx FRAMES
    bne :+
    ldx #0
:   stx sprite_frame
    jsr build_oam
@done:
    rts

; The OAM shadow of this metasprite frame: each sprite placed at the origin plus its offsets
; (the PPU draws a sprite one line below its OAM y), the rest hidden.
build_oam:
    ldy #FRAME_TABLE - DIRECTORY
    jsr directory_entry
    lda sprite_frame
    asl a
    tay
    jsr follow
    ldx #0                  ; X: the OAM byte, Y: the frame's byte
    ldy #0
@sprite:
    lda (pointer),y
    cmp #FRAME_END
    beq @hide
    clc
    adc ORIGIN_X
    sta oam + 3,x           ; x
    iny
    lda (pointer),y
    clc
    adc ORIGIN_Y
    sec
    sbc #1
    sta oam,x               ; y
    iny
    lda (pointer),y
    sta oam + 1,x           ; tile
    iny
    lda (pointer),y
    sta oam + 2,x           ; attributes
    iny
    inx
    inx
    inx
    inx
    bne @sprite             ; at most 64 sprites: X wraps after the last
    rts
@hide:
    lda #$FF
@hide_next:
    sta oam,x
    inx
    bne @hide_next
    rts

; Vertical blank: with rendering on, the sprites by DMA and the scroll, then the frame counted.
nmi:
    pha
    lda rendering
    beq @count
    lda #0
    sta OAMADDR
    lda #>oam
    sta OAMDMA
    bit PPUSTATUS
    lda ctrl
    sta PPUCTRL
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
@count:
    inc frame_count
    pla
irq:
    rti

.segment "VECTORS"
    .addr nmi, reset, irq
